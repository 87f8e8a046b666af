// Following a file: opening and closing it, turning chunks into lines, trimming,
// filtering, colouring and the status text.
#include "app/MainForm.h"

#include "engine/ArrivalClock.h"
#include "engine/LineSplitter.h"
#include "rules/ColorLine.h"
#include "support/CodePage.h"
#include "support/Errors.h"
#include "support/TextFormat.h"
#include "support/Translation.h"
#include "ui/LogView.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSystemTrayIcon>

#include <vector>

void TMainForm::OpenLogFile(const QByteArray& ansiPath)
{
    std::unique_ptr<TFileReadThread> reader;
    try {
        reader = std::make_unique<TFileReadThread>(ansiPath);
    } catch (const EOrvelleError& error) {
        ReportOpenFailure(ansiPath, error.Message());
        return;
    }
    CloseLogFile();
    FReader = std::move(reader);
    FReader->LinesToPreload = FSettings->NumberOfLinesPreloaded();
    FReader->PollInterval = FSettings->ThreadSleepTime();
    FReader->SetOnTextRead(
        [this](TFileReadThread* from, const QByteArray& chunk) { HandleTextRead(from, chunk); }, this);
    FReader->Start();
    UpdateTitle(CodePage::FromAnsi(ansiPath));
    UpdateViewState();
}

void TMainForm::CloseLogFile()
{
    if (FReader == nullptr) return;
    FReader.reset(); // waits for the reader's thread; its pending chunks are dropped
    AddToPreviousFiles(CodePage::ToAnsi(FFollowedPath));
    UpdateTitle(QString());
    UpdateViewState();
    LogView->Buffer().Clear();
    FilterEdit->setText(QString());
}

void TMainForm::HandleTextRead(TFileReadThread* reader, const QString& text)
{
    HandleTextRead(reader, CodePage::ToAnsi(text));
}

void TMainForm::HandleTextRead(TFileReadThread* /*reader*/, const QByteArray& chunk)
{
    TLogBuffer& buffer = LogView->Buffer();
    qsizetype added = 0;
    {
        TBufferUpdate update(buffer);
        FLineSpans.clear();
        SplitLines(chunk, [this](QByteArrayView line) { FLineSpans.push_back(line); });
        added = qsizetype(FLineSpans.size());

        // Lines that this chunk's own trimming would delete at once are never shown,
        // coloured or filtered: skip them (a large preload or burst costs only the kept rows).
        const std::uint32_t limit = FSettings->MaxBuffer();
        const qsizetype skip = FSettings->AutoTrimBuffer() && limit > 0 && added > qsizetype(limit)
                                   ? added - qsizetype(limit)
                                   : 0;

        std::uint64_t firstNewSeq = TLogBuffer::NoSeq;
        TArrivalClock clock;
        clock.Begin();
        const bool colouring = !FRuleTree.IsEmpty();
        for (qsizetype i = skip; i < added; ++i) {
            const qsizetype row = buffer.Append(FLineSpans[std::size_t(i)], clock.Now());
            if (firstNewSeq == TLogBuffer::NoSeq) firstNewSeq = buffer.SeqOf(row);
            if (colouring) ColorLine(row);
        }
        FLineSpans.clear();

        if (FSettings->AutoTrimBuffer()) TrimBuffer();
        if (firstNewSeq != TLogBuffer::NoSeq)
            ApplyFilter(std::max<qsizetype>(buffer.RowOfSeq(firstNewSeq), 0));
    }
    if (FSettings->AutoScroll() && buffer.RowCount() > 0) LogView->ScrollIntoView(buffer.RowCount() - 1);
    if (TrayIcon->isVisible() && added > 0 && FSettings->FlashTrayIconOnChange()) StartTrayIconBlinking();
    UpdateStatusText();
}

void TMainForm::TrimBuffer()
{
    const std::uint32_t limit = FSettings->MaxBuffer();
    if (limit == 0) return;
    TLogBuffer& buffer = LogView->Buffer();
    const auto refresh = qScopeGuard([this] { UpdateStatusText(); });
    TBufferUpdate update(buffer);
    const qsizetype excess = buffer.RowCount() - qsizetype(limit);
    if (excess > 0) buffer.DeleteFront(excess);
}

void TMainForm::UpdateStatusText()
{
    const TLogBuffer& buffer = LogView->Buffer();
    QString text = FormatText(TranslateText(QStringLiteral("%d items")), buffer.RowCount());
    if (buffer.RowCount() != buffer.VisibleCount())
        text += FormatText(TranslateText(QStringLiteral(", %d hidden")),
                           buffer.RowCount() - buffer.VisibleCount());
    if (StatusLabel->text() != text) StatusLabel->setText(text);
}

void TMainForm::ColorLine(qsizetype row, const TRuleNode* start, bool single)
{
    TLogBuffer& buffer = LogView->Buffer();
    ::ColorLine(FRuleTree, buffer.AnsiText(row), buffer.Line(row).Color, start, single);
}

void TMainForm::ReapplyRules(const TRuleNode* rule)
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restore = qScopeGuard([this] {
        QGuiApplication::restoreOverrideCursor();
        LogView->viewport()->update();
    });
    TLogBuffer& buffer = LogView->Buffer();
    TBufferUpdate update(buffer);
    for (qsizetype row = 0; row < buffer.RowCount(); ++row)
        ColorLine(row, rule, true);
}
