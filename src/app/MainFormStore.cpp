/*
 * Moves the main window's lasting state between memory and one settings store, whose root the
 * constructor sets before anything is read. Load fills the caller's settings and the two lists
 * held here, and Save writes those lists as they then stand. The saving methods do nothing while
 * the store is not open, and otherwise end with a flush.
 */
#include "app/MainFormStore.h"

#include "config/SettingsIO.h"
#include "rules/RuleStorage.h"
#include "support/CodePage.h"
#include "ui/FormPlacement.h"

namespace {

const QString SettingsRoot = QStringLiteral("Software\\Orvelle");
} // namespace

TMainFormStore::TMainFormStore()
{
    FStore.SetRoot(SettingsRoot);
}

void TMainFormStore::Load(TOrvelleSettings& settings)
{
    SettingsIO::ReadSettings(FStore, settings);
    SettingsIO::ReadMRU(FStore, FMRUList);
    // Comes after ReadMRU because it is handed the list of previous files, which must be filled by
    // then.
    SettingsIO::ReadCommandHistory(FStore, FCommandHistory, FMRUList);
}

TRuleDrafts TMainFormStore::LoadRules() const
{
    return RuleStorage::Read(FStore, RuleStorage::Group);
}

void TMainFormStore::Save(const TOrvelleSettings& settings, const TRuleTree& rules)
{
    if (!FStore.IsOpen()) return;
    SettingsIO::WriteSettings(FStore, settings);
    SettingsIO::WriteMRU(FStore, FMRUList);
    SettingsIO::WriteCommandHistory(FStore, FCommandHistory);
    RuleStorage::Write(FStore, RuleStorage::Group, RuleTransfer::DraftsOf(rules));
    FStore.Flush();
}

void TMainFormStore::SaveRules(const TRuleTree& rules)
{
    if (!FStore.IsOpen()) return;
    RuleStorage::Write(FStore, RuleStorage::Group, RuleTransfer::DraftsOf(rules));
    FStore.Flush();
}

void TMainFormStore::SavePlacement(QWidget* form, const QString& group)
{
    if (form == nullptr || group.isEmpty() || !FStore.IsOpen()) return;
    FormPlacement::Save(FStore, form, group);
    FStore.Flush();
}

bool TMainFormStore::RestorePlacement(QWidget* form, const QString& group)
{
    if (form == nullptr || group.isEmpty() || !FStore.IsOpen()) return false;
    return FormPlacement::Restore(FStore, form, group);
}
