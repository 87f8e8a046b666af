#pragma once

#include "config/MRUList.h"
#include "config/SettingsStore.h"
#include "rules/RuleTransfer.h"

#include <QString>

class QWidget;
class TOrvelleSettings;
class TRuleTree;

// What the main window keeps between runs, in one settings store: the settings record,
// the list of previous files, the history of followed commands, the rule tree and window
// placements. Nothing is read or
// written while the store has no root (it could not be opened).
class TMainFormStore final
{
public:
    TMainFormStore();
    TMainFormStore(const TMainFormStore&) = delete;
    TMainFormStore& operator=(const TMainFormStore&) = delete;

    TSettingsStore& Store() { return FStore; }
    TMRUList& MRUList() { return FMRUList; }
    TCommandHistory& CommandHistory() { return FCommandHistory; }

    // The settings record, the previous files and the command history of the last run.
    void Load(TOrvelleSettings& settings);
    // The rules of the last run.
    TRuleDrafts LoadRules() const;
    // Everything, at once on disk.
    void Save(const TOrvelleSettings& settings, const TRuleTree& rules);
    // The rule tree alone, at once on disk (after every change of a rule).
    void SaveRules(const TRuleTree& rules);

    // The placement of a window under `group` ("MainForm", "RulesForm"). Restoring says
    // whether a stored placement was applied.
    void SavePlacement(QWidget* form, const QString& group);
    bool RestorePlacement(QWidget* form, const QString& group);

private:
    TSettingsStore FStore;
    TMRUList FMRUList;
    TCommandHistory FCommandHistory;
};
