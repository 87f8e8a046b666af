#include "app/MainFormStore.h"

#include "config/SettingsIO.h"
#include "rules/RuleStorage.h"
#include "support/CodePage.h"
#include "ui/FormPlacement.h"

namespace {

const QString SettingsRoot = QStringLiteral("Software\\Orvelle");
const QString SourcesGroup = QStringLiteral("Sources");

QString SourcesPath(const QString& name)
{
    return SourcesGroup + u'\\' + name;
}

} // namespace

TMainFormStore::TMainFormStore()
{
    FStore.SetRoot(SettingsRoot);
}

void TMainFormStore::Load(TOrvelleSettings& settings)
{
    SettingsIO::ReadSettings(FStore, settings);
    SettingsIO::ReadMRU(FStore, FMRUList);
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

TMainFormStore::TOpenSources TMainFormStore::LoadSources() const
{
    TOpenSources sources;
    sources.Reopen = FStore.ReadBoolean(SourcesPath(QStringLiteral("Reopen"))).value_or(true);
    // A damaged Count reads no more entries than a window would sensibly hold.
    const std::int32_t count = std::clamp<std::int32_t>(
        FStore.ReadInteger(SourcesPath(QStringLiteral("Count"))).value_or(0), 0, 1000);
    for (std::int32_t i = 0; i < count; ++i) {
        const QString item =
            FStore.ReadString(SourcesPath(QStringLiteral("Item%1").arg(i))).value_or(QString());
        if (!item.isEmpty()) sources.Items.append(CodePage::ToAnsi(item));
    }
    sources.Current = FStore.ReadInteger(SourcesPath(QStringLiteral("Current"))).value_or(0);
    return sources;
}

void TMainFormStore::SaveSources(const TOpenSources& sources)
{
    if (!FStore.IsOpen()) return;
    FStore.DeleteGroup(SourcesGroup); // no entry of a longer list stays behind
    FStore.WriteBoolean(SourcesPath(QStringLiteral("Reopen")), sources.Reopen);
    FStore.WriteInteger(SourcesPath(QStringLiteral("Count")), std::int32_t(sources.Items.size()));
    for (qsizetype i = 0; i < sources.Items.size(); ++i)
        FStore.WriteString(SourcesPath(QStringLiteral("Item%1").arg(i)),
                           CodePage::FromAnsi(sources.Items[i]));
    FStore.WriteInteger(SourcesPath(QStringLiteral("Current")), std::int32_t(sources.Current));
}
