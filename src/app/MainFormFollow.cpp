// Following a file: opening and closing it, turning chunks into lines, trimming,
// filtering, colouring and the status text.
#include "app/MainForm.h"

#include "engine/ArrivalClock.h"
#include "engine/Regex.h"
#include "rules/ColorLine.h"
#include "support/CodePage.h"
#include "support/Errors.h"
#include "support/TextFormat.h"
#include "support/Translation.h"
#include "ui/LogView.h"
#include "ui/RulesForm.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSystemTrayIcon>

#include <vector>

namespace {

// The most rows the buffer keeps after a chunk, for the reader; 0 when it keeps all.
std::uint32_t LineBound(const TOrvelleSettings& settings)
{
    return settings.AutoTrimBuffer() ? settings.MaxBuffer() : 0;
}

} // namespace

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
    FReader->SetLineBound(LineBound(*FSettings));
    FReader->SetOnTextRead([this](TFileReadThread* from, const QByteArray& chunk,
                                  TChunkKind kind) { HandleTextRead(from, chunk, kind); },
                           this);
    FLines.Close(); // the new file's first chunk starts a row
    FReader->Start();
    UpdateTitle(CodePage::FromAnsi(ansiPath));
    UpdateViewState();
    LogView->setFocus(); // Ctrl+A, Ctrl+C work at once, from the command line as from the tree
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

void TMainForm::HandleTextRead(TFileReadThread* /*reader*/, const QByteArray& chunk, TChunkKind kind)
{
    TLogBuffer& buffer = LogView->Buffer();
    // The bound may have changed since (AutoTrimBuffer has no change hook); the next read
    // uses this one.
    if (FReader) FReader->SetLineBound(LineBound(*FSettings));
    // Lines between the last chunk and this one were skipped: this one starts a row.
    if (kind == TChunkKind::TextAfterGap) FLines.Close();
    qsizetype added = 0;
    {
        TBufferUpdate update(buffer);
        TArrivalClock clock;
        clock.Begin();
        // Lines that this chunk's own trimming would delete at once are never built, shown,
        // coloured or filtered (a large preload or burst costs only the kept rows).
        const std::uint32_t limit = FSettings->MaxBuffer();
        const qsizetype keep = FSettings->AutoTrimBuffer() ? qsizetype(limit) : 0;
        const TLineAssembler::TResult result = kind == TChunkKind::Warning
                                                   ? FLines.AddWarning(buffer, chunk, clock)
                                                   : FLines.AddText(buffer, chunk, keep, clock);
        added = result.Lines;

        // A continued row is coloured and filtered again, with the rows after it.
        const std::uint64_t firstSeq =
            result.FirstRow < 0 ? TLogBuffer::NoSeq : buffer.SeqOf(result.FirstRow);
        if (result.FirstRow >= 0 && !FRuleTree.IsEmpty())
            for (qsizetype row = result.FirstRow; row < buffer.RowCount(); ++row)
                ColorLine(row);

        if (FSettings->AutoTrimBuffer()) TrimBuffer();
        // Trimming may have taken the first new row: then every row left is new.
        if (firstSeq != TLogBuffer::NoSeq) ApplyFilter(std::max<qsizetype>(buffer.RowOfSeq(firstSeq), 0));
    }
    if (FSettings->AutoScroll() && buffer.RowCount() > 0) LogView->ScrollIntoView(buffer.RowCount() - 1);
    if (TrayIcon->isVisible() && added > 0 && FSettings->FlashTrayIconOnChange()) StartTrayIconBlinking();
    if (RulesForm != nullptr && !FRuleTree.IsEmpty()) RulesForm->RefreshLimitMarks();
    UpdateStatusText();
}

void TMainForm::TrimBuffer()
{
    if (FReader) FReader->SetLineBound(LineBound(*FSettings));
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
        if (RulesForm != nullptr) RulesForm->RefreshLimitMarks();
    });
    TLogBuffer& buffer = LogView->Buffer();
    TBufferUpdate update(buffer);
    for (qsizetype row = 0; row < buffer.RowCount(); ++row)
        ColorLine(row, rule, true);
}
