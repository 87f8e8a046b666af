/*
 * Saves rule drafts into nested groups of a settings store and builds them back from there.
 * Writing clears the group and recurses through the drafts; reading sorts the numbered groups of
 * each level, recurses into their children and skips what it cannot use. Both directions share one
 * layout and one depth limit, so a value added to WriteLevel needs its counterpart in ReadLevel.
 * One running count goes by reference through the whole read, so the rule limit holds for the tree
 * and not per level.
 */
#include "rules/RuleStorage.h"

#include "config/SettingsIO.h"
#include "config/SettingsStore.h"
#include "support/CodePage.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

QString Path(const QString& group, const QString& name)
{
    return group + u'\\' + name;
}

void WriteLevel(TSettingsStore& store, const QString& group, const TRuleDrafts& drafts, int depth)
{
    // With three drafts Count is 3 and the groups are 0, 1 and 2; ItemNumbers then ignores a group
    // numbered 3 or higher.
    store.WriteInteger(Path(group, QStringLiteral("Count")), std::int32_t(drafts.size()));
    for (std::size_t i = 0; i < drafts.size(); ++i) {
        const TColoringRule& rule = drafts[i].Rule;
        const QString item = Path(group, QString::number(i));
        // The rule holds its pattern as ANSI bytes, so it is widened first and encoded second;
        // ReadLevel undoes the two steps in reverse order.
        store.WriteString(Path(item, QStringLiteral("Pattern")),
                          SettingsIO::EncodeWide(CodePage::FromAnsi(rule.Pattern)));
        SettingsIO::WriteColor(store, Path(item, QStringLiteral("Color")), rule.Color);
        store.WriteBoolean(Path(item, QStringLiteral("Inverse")), rule.Inverse);
        store.WriteBoolean(Path(item, QStringLiteral("Enabled")), rule.Enabled);
        store.WriteBoolean(Path(item, QStringLiteral("Alert")), rule.Alert);
        store.WriteBoolean(Path(item, QStringLiteral("Hide")), rule.Hide);
        store.WriteBoolean(Path(item, QStringLiteral("Span")), rule.Span);
        // Stops where ReadLevel stops: with a limit of 64, a rule at depth 63 is written but its
        // children are not.
        if (!drafts[i].Children.empty() && depth + 1 < RuleTransfer::MaxDepth)
            WriteLevel(store, Path(item, QStringLiteral("Children")), drafts[i].Children, depth + 1);
    }
}

// The numbers of the rule groups of one level, in order: plain decimal names only, below
// Count when there is one.
std::vector<int> ItemNumbers(const TSettingsStore& store, const QString& group)
{
    const std::optional<std::int32_t> count = store.ReadInteger(Path(group, QStringLiteral("Count")));
    std::vector<int> numbers;
    for (const QString& name : store.ChildGroups(group)) {
        // At most nine digits, so the largest name, 999999999, still fits an int.
        if (name.isEmpty() || name.size() > 9 ||
            !std::all_of(name.begin(), name.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            continue;
        if (name.size() > 1 && name.front() == u'0') continue; // "01" is not rule 1
        const int number = name.toInt();
        if (!count || number < *count) numbers.push_back(number);
    }
    // Sorted as numbers, not as names: 2 comes before 10, while as text "10" would come first.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// `count` is the number of rules taken so far in the whole group.
void ReadLevel(const TSettingsStore& store, const QString& group, TRuleDrafts& out, int depth, int& count)
{
    if (depth >= RuleTransfer::MaxDepth) return;
    for (const int number : ItemNumbers(store, group)) {
        if (count >= RuleTransfer::MaxRules) return;
        // The number comes from the group's name, so a gap does no harm: groups 0 and 2 become the
        // first and second draft.
        const QString item = Path(group, QString::number(number));
        const std::optional<QString> pattern = store.ReadString(Path(item, QStringLiteral("Pattern")));
        // The rule dialog never makes a rule without a pattern: this is not one of ours.
        if (!pattern || pattern->isEmpty()) continue;
        TRuleDraft draft;
        draft.Rule.Pattern = CodePage::ToAnsi(SettingsIO::DecodeWide(*pattern));
        // Measured after the conversion because the limit is in bytes of the code page, not in
        // characters. A rule skipped here has not been counted and takes nothing from MaxRules.
        if (draft.Rule.Pattern.size() > RuleTransfer::MaxPatternBytes) continue;
        ++count;
        draft.Rule.Color =
            SettingsIO::ReadColor(store, Path(item, QStringLiteral("Color"))).value_or(Colors::clNone);
        draft.Rule.Inverse = store.ReadBoolean(Path(item, QStringLiteral("Inverse"))).value_or(false);
        draft.Rule.Enabled = store.ReadBoolean(Path(item, QStringLiteral("Enabled"))).value_or(true);
        // Stores from before rules had actions hold colour-only rules.
        draft.Rule.Alert = store.ReadBoolean(Path(item, QStringLiteral("Alert"))).value_or(false);
        draft.Rule.Hide = store.ReadBoolean(Path(item, QStringLiteral("Hide"))).value_or(false);
        // Likewise from before a rule could colour only what it matched.
        draft.Rule.Span = store.ReadBoolean(Path(item, QStringLiteral("Span"))).value_or(false);
        const QString children = Path(item, QStringLiteral("Children"));
        // The parent was counted before its children, so the limit cuts the tree in depth-first
        // order.
        if (store.GroupExists(children)) ReadLevel(store, children, draft.Children, depth + 1, count);
        out.push_back(std::move(draft));
    }
}

} // namespace

namespace RuleStorage {

void Write(TSettingsStore& store, const QString& group, const TRuleDrafts& drafts)
{
    store.DeleteGroup(group);
    WriteLevel(store, group, drafts, 0);
}

TRuleDrafts Read(const TSettingsStore& store, const QString& group)
{
    TRuleDrafts drafts;
    int count = 0;
    if (store.GroupExists(group)) ReadLevel(store, group, drafts, 0, count);
    return drafts;
}

} // namespace RuleStorage
