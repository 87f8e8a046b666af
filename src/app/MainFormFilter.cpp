// The filter edit: applying a pattern, its invalid look and its warning look.
#include "app/MainForm.h"

#include "engine/LineFilter.h"
#include "rules/widgets/FormValidator.h"
#include "support/CodePage.h"
#include "support/Translation.h"
#include "ui/LogView.h"

#include <QLineEdit>
#include <QPalette>
#include <QScopeGuard>

namespace {

// Amber, not the invalid red: the pattern works, only not on every line.
const QColor WarningBackground(255, 214, 102);
const QColor WarningText(0, 0, 0);

} // namespace

void TMainForm::CreateLineFilter()
{
    FLineFilter = std::make_unique<TLineFilter>(LogView->Buffer());
    FLineFilter->OnApplied = [this] {
        UpdateFilterWarning();
        UpdateStatusText();
    };
}

void TMainForm::ApplyFilter(qsizetype startRow)
{
    const auto refresh = qScopeGuard([this] {
        UpdateFilterWarning();
        UpdateStatusText();
    });
    if (FLineFilter == nullptr) return;
    if (startRow >= 0) {
        FLineFilter->FilterNewRows(startRow);
        return;
    }
    const bool valid = FLineFilter->SetPattern(CodePage::ToAnsi(FilterEdit->text()));
    try {
        if (TValidationRule* rule = FValidator ? FValidator->FindRule(FilterEdit) : nullptr)
            rule->SetInvalid(!valid);
    } catch (...) {
        // The mark is a look only; a failure to show it must not stop the filter.
    }
}

void TMainForm::FilterEditChange()
{
    try {
        ApplyFilter(-1);
    } catch (...) {
        // Typing never brings up an error.
    }
}

void TMainForm::UpdateFilterWarning()
{
    const bool warning = FLineFilter != nullptr && FLineFilter->LimitHit();
    if (warning == FFilterWarning) return;
    FFilterWarning = warning;
    FilterEdit->setToolTip(
        warning ? TranslateText(QStringLiteral(
                      "This pattern is too complex for some lines; they are treated as not matching."))
                : QString());
    const TValidationRule* rule = FValidator ? FValidator->FindRule(FilterEdit) : nullptr;
    if (rule != nullptr && rule->Invalid()) return; // the invalid look stays until the text is fixed
    if (rule == nullptr && !warning) {
        FilterEdit->setPalette(QPalette());
        return;
    }
    QPalette palette = FilterEdit->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Base, warning ? WarningBackground : rule->NormalColor());
        palette.setColor(group, QPalette::Text, warning ? WarningText : rule->NormalFontColor());
    }
    FilterEdit->setPalette(palette);
}
