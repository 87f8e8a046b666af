/*
 * Turns a rule tree into detached drafts and back, and drafts into JSON text and back. On import
 * the text is parsed, its format and version are checked, and a recursive reader builds the drafts
 * under the depth, count and length limits; the first fault ends the whole import. That reader
 * reports only a fault code and a place, which FromJson turns into a translated message. Drafts
 * can then be compiled ahead and moved into a tree, directly or through its model.
 */
#include "rules/RuleTransfer.h"

#include "rules/RuleTreeModel.h"
#include "support/CodePage.h"
#include "support/Translation.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// FromJson compares this marker exactly, so changing it makes files exported earlier unreadable.
constexpr QLatin1StringView FormatName("orvelle-rules");

// Collects `first` and its following siblings, each with its subtree. Rules nested beyond MaxDepth
// are left out, which also bounds the recursion.
void CollectDrafts(const TRuleNode* first, TRuleDrafts& out, int depth)
{
    if (depth >= RuleTransfer::MaxDepth) return;
    for (const TRuleNode* node = first; node != nullptr; node = node->NextSibling()) {
        // The rule is copied, so the draft does not depend on the node and later changes to the
        // tree do not reach it.
        TRuleDraft draft{node->Rule(), {}};
        CollectDrafts(node->FirstChild(), draft.Children, depth + 1);
        out.push_back(std::move(draft));
    }
}

// Plain colours as "#RRGGBB", no colour as "none", anything else (system colours) as a number.
QJsonValue ColorToJson(TColor color)
{
    // Tested before the plain colours, so that "no colour" is written as its word whatever its
    // numeric value is.
    if (color == Colors::clNone) return QStringLiteral("none");
    // Each part takes two hex digits padded with zero: red 255, green 128, blue 0 gives "#FF8000".
    if ((color & 0xFF000000) == 0)
        return QStringLiteral("#%1%2%3")
            .arg(Colors::Red(color), 2, 16, QLatin1Char('0'))
            .arg(Colors::Green(color), 2, 16, QLatin1Char('0'))
            .arg(Colors::Blue(color), 2, 16, QLatin1Char('0'))
            .toUpper();
    // A double holds every whole number up to 0xFFFFFFFF exactly, so ColorFromJson gets the same
    // value back.
    return double(color);
}

// Reads the three forms that ColorToJson writes; nullopt means the value is none of them. A value
// of another type, such as true, becomes an empty string and fails the length test.
std::optional<TColor> ColorFromJson(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        // The range is tested first because converting a double that does not fit into qint64 is
        // undefined. The last comparison refuses fractions: 1.5 converts to 1, which differs.
        if (number < 0 || number > 0xFFFFFFFFu || number != double(qint64(number))) return std::nullopt;
        return TColor(qint64(number));
    }
    const QString text = value.toString();
    if (text.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) return Colors::clNone;
    if (text.size() != 7 || !text.startsWith(QLatin1Char('#'))) return std::nullopt;
    bool ok = false;
    const uint rgb = text.mid(1).toUInt(&ok, 16);
    if (!ok) return std::nullopt;
    return Colors::FromRgb(int(rgb >> 16), int(rgb >> 8), int(rgb));
}

// The keys written here are the ones DraftsFromJson looks up; a new rule field has to be added to
// both.
QJsonArray DraftsToJson(const TRuleDrafts& drafts)
{
    QJsonArray array;
    for (const TRuleDraft& draft : drafts) {
        QJsonObject object{{QStringLiteral("pattern"), CodePage::FromAnsi(draft.Rule.Pattern)},
                           {QStringLiteral("color"), ColorToJson(draft.Rule.Color)},
                           {QStringLiteral("inverse"), draft.Rule.Inverse},
                           {QStringLiteral("enabled"), draft.Rule.Enabled},
                           {QStringLiteral("alert"), draft.Rule.Alert},
                           {QStringLiteral("hide"), draft.Rule.Hide},
                           {QStringLiteral("span"), draft.Rule.Span}};
        // The key is left out for a rule without children, and the reader takes its absence as no
        // children.
        if (!draft.Children.empty()) object.insert(QStringLiteral("children"), DraftsToJson(draft.Children));
        array.append(object);
    }
    return array;
}

// Why reading stopped. The recursion passes the code up unchanged, and FromJson alone chooses the
// message for it.
enum class TFault
{
    None,
    Damaged,
    NotBoolean,
    TooMany,
    TooDeep,
    TooLong
};

// Where a fault lies: the rule's place ("2.1" is the first child of the second rule), and
// the key that holds a wrong value.
struct TFaultPlace
{
    QString Rule;
    QString Key;
};

// A Boolean field: absent is `absent`; anything but true or false ("true", 1, []) is none.
std::optional<bool> BooleanField(const QJsonObject& object, const char* key, bool absent)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined()) return absent;
    if (!value.isBool()) return std::nullopt;
    return value.toBool();
}

// `count` is the number of rules met so far in the whole file; `place` is the place of the
// level's parent rule (empty for the top level).
TFault DraftsFromJson(const QJsonValue& value, TRuleDrafts& out, int depth, int& count, const QString& place,
                      TFaultPlace& fault)
{
    // A file without "rules" also ends here: the missing key gives an undefined value, which is
    // not an array.
    if (!value.isArray()) return TFault::Damaged;
    // Tested before descending further, so nesting in the file cannot drive the recursion past
    // MaxDepth. Even an empty array at that depth is refused.
    if (depth >= RuleTransfer::MaxDepth) return TFault::TooDeep;
    const QJsonArray array = value.toArray();
    // Refused before a single rule of a too long level is built.
    if (array.size() > RuleTransfer::MaxRules - count) return TFault::TooMany;
    // The whole level is counted before its rules are built, so nested levels see what is already
    // taken. With 9990 counted, a level of 10 passes and one of 11 is refused; the count therefore
    // never exceeds MaxRules and the subtraction above never goes negative.
    count += int(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue item = array.at(i);
        fault.Rule = (place.isEmpty() ? QString() : place + u'.') + QString::number(i + 1);
        const QJsonObject object = item.toObject();
        const QJsonValue pattern = object.value(QStringLiteral("pattern"));
        // An item that is not an object converts to an empty one, so the lookup above gives
        // undefined and the test can wait until here.
        if (!item.isObject() || !pattern.isString()) return TFault::Damaged;
        TRuleDraft draft;
        draft.Rule.Pattern = CodePage::ToAnsi(pattern.toString());
        // Checked on the converted text, since the limit counts code page bytes and not
        // characters.
        if (draft.Rule.Pattern.size() > RuleTransfer::MaxPatternBytes) return TFault::TooLong;
        const QJsonValue color = object.value(QStringLiteral("color"));
        // A missing colour leaves the one a new TColoringRule has; a colour that is present but
        // unreadable fails the file.
        if (!color.isUndefined()) {
            const auto parsed = ColorFromJson(color);
            if (!parsed) return TFault::Damaged;
            draft.Rule.Color = *parsed;
        }
        // A rule that would hide lines or alert is never taken silently as one that does not.
        const std::pair<const char*, bool TColoringRule::*> flags[] = {{"inverse", &TColoringRule::Inverse},
                                                                       {"enabled", &TColoringRule::Enabled},
                                                                       {"alert", &TColoringRule::Alert},
                                                                       {"hide", &TColoringRule::Hide},
                                                                       {"span", &TColoringRule::Span}};
        // Member pointers let one loop fill all the flags, and the key doubles as the name shown
        // in the error message.
        for (const auto& [key, field] : flags) {
            // The last argument is true for "enabled" alone: a file that leaves the flags out
            // gives a rule that is switched on, with the others off.
            const std::optional<bool> flag = BooleanField(object, key, field == &TColoringRule::Enabled);
            if (!flag) {
                fault.Key = QString::fromLatin1(key);
                return TFault::NotBoolean;
            }
            draft.Rule.*field = *flag;
        }
        const QJsonValue children = object.value(QStringLiteral("children"));
        if (!children.isUndefined()) {
            const TFault childFault =
                DraftsFromJson(children, draft.Children, depth + 1, count, fault.Rule, fault);
            // Rules read so far stay in `out` when a fault returns early; FromJson drops them, so
            // its callers never see a partial list.
            if (childFault != TFault::None) return childFault;
        }
        out.push_back(std::move(draft));
    }
    return TFault::None;
}

} // namespace

namespace RuleTransfer {

TRuleDrafts DraftsOf(const TRuleTree& tree)
{
    TRuleDrafts drafts;
    CollectDrafts(tree.First(), drafts, 0);
    return drafts;
}

// Each node is appended before its children because they need it as their parent. The rules are
// copied and the drafts stay usable.
void Append(TRuleTree& tree, TRuleNode* parent, const TRuleDrafts& drafts)
{
    for (const TRuleDraft& draft : drafts) {
        TRuleNode* const node = tree.Append(parent, draft.Rule);
        Append(tree, node, draft.Children);
    }
}

void Append(TRuleTreeModel& model, TRuleNode* parent, const TRuleDrafts& drafts)
{
    if (drafts.empty()) return;
    // The count covers only the drafts placed directly under `parent`; their children arrive
    // inside those rows. The tree must be filled between the begin and end calls.
    model.BeginAppendRows(parent, int(drafts.size()));
    Append(model.Tree(), parent, drafts);
    model.EndAppendRows();
}

// Leaves the drafts with moved-from rules, so the caller must not read them afterwards.
void Append(TRuleTree& tree, TRuleNode* parent, TRuleDrafts&& drafts)
{
    for (TRuleDraft& draft : drafts) {
        TRuleNode* const node = tree.Append(parent, std::move(draft.Rule));
        // Without std::move the member would be an lvalue, and the copying overload would be
        // chosen for everything below the first level.
        Append(tree, node, std::move(draft.Children));
    }
}

void Append(TRuleTreeModel& model, TRuleNode* parent, TRuleDrafts&& drafts)
{
    // An empty list returns before any insertion is announced to the model.
    if (drafts.empty()) return;
    model.BeginAppendRows(parent, int(drafts.size()));
    // A named rvalue reference is itself an lvalue, so std::move is needed here too to reach the
    // moving overload.
    Append(model.Tree(), parent, std::move(drafts));
    model.EndAppendRows();
}

// Counts each rule as one plus its subtree: two rules, the first with three children, give 5.
int Count(const TRuleDrafts& drafts)
{
    int count = 0;
    for (const TRuleDraft& draft : drafts)
        count += 1 + Count(draft.Children);
    return count;
}

namespace {

// `done` is shared by all levels, so the numbers run on through the recursion: a rule with two
// children followed by another rule reports 1, 2, 3 and 4.
bool CompileLevel(const TRuleDrafts& drafts, const std::function<bool(int)>& step, int& done)
{
    for (const TRuleDraft& draft : drafts) {
        // The result is dropped on purpose: the call is made so that the rule keeps its compiled
        // pattern.
        draft.Rule.Compiled();
        // The step comes before the children are compiled, so a refusal skips them as well; the
        // false then ends every level above.
        if (!step(++done) || !CompileLevel(draft.Children, step, done)) return false;
    }
    return true;
}

} // namespace

// Empty drafts give true without a single call of `step`.
bool Compile(const TRuleDrafts& drafts, const std::function<bool(int)>& step)
{
    int done = 0;
    return CompileLevel(drafts, step, done);
}

QByteArray ToJson(const TRuleDrafts& drafts)
{
    const QJsonObject root{{QStringLiteral("format"), QString(FormatName)},
                           {QStringLiteral("version"), FileVersion},
                           {QStringLiteral("rules"), DraftsToJson(drafts)}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<TRuleDrafts> FromJson(const QByteArray& json, QString& error)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // The document is null when parsing failed, and only then does parseError describe a fault.
    if (document.isNull()) {
        error = TranslateText(QStringLiteral("The file is not valid JSON: %1 (at byte %2)."))
                    .arg(parseError.errorString())
                    .arg(parseError.offset);
        return std::nullopt;
    }
    // A file whose top level is an array gives an empty object here and is refused by the format
    // test below.
    const QJsonObject root = document.object();
    if (root.value(QStringLiteral("format")).toString() != FormatName) {
        error = TranslateText(QStringLiteral("The file does not hold colouring rules."));
        return std::nullopt;
    }
    // A version that is missing, a string or a fraction becomes 0 and is refused as not being a
    // rules file, instead of being taken for version 1.
    const int version = root.value(QStringLiteral("version")).toInt(0);
    if (version < 1) {
        error = TranslateText(QStringLiteral("The file does not hold colouring rules."));
        return std::nullopt;
    }
    if (version > FileVersion) {
        error =
            TranslateText(QStringLiteral("The file was written by a newer version of Orvelle (format %1)."))
                .arg(root.value(QStringLiteral("version")).toVariant().toString());
        return std::nullopt;
    }
    TRuleDrafts drafts;
    int count = 0;
    TFaultPlace place;
    // Only the None case returns the drafts; the others set `error` and leave through the nullopt
    // at the end.
    switch (DraftsFromJson(root.value(QStringLiteral("rules")), drafts, 0, count, {}, place)) {
    case TFault::None:
        return drafts;
    case TFault::Damaged:
        // No place is set when "rules" itself is not an array, since the reader stopped before its
        // first rule.
        if (place.Rule.isEmpty())
            error = TranslateText(
                QStringLiteral("The file's rules are damaged: every rule needs a pattern, and colours "
                               "are written as \"#RRGGBB\" or \"none\"."));
        else
            error =
                TranslateText(QStringLiteral("The file's rules are damaged at rule %1: every rule needs a "
                                             "pattern, and colours are written as \"#RRGGBB\" or \"none\"."))
                    .arg(place.Rule);
        break;
    case TFault::NotBoolean:
        error =
            TranslateText(QStringLiteral("The file's rules are damaged at rule %1: \"%2\" must be true or "
                                         "false."))
                .arg(place.Rule, place.Key);
        break;
    case TFault::TooMany:
        error = TranslateText(QStringLiteral("The file holds more than %1 rules.")).arg(MaxRules);
        break;
    case TFault::TooDeep:
        error = TranslateText(QStringLiteral("The file's rules are nested more than %1 levels deep."))
                    .arg(MaxDepth);
        break;
    case TFault::TooLong:
        error = TranslateText(QStringLiteral("The file holds a pattern longer than %1 bytes."))
                    .arg(MaxPatternBytes);
        break;
    }
    return std::nullopt;
}

std::optional<TRuleDrafts> ReadFile(const QString& path, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return std::nullopt;
    }
    if (file.size() > MaxFileBytes) {
        error = TranslateText(QStringLiteral("The file is too large to hold colouring rules."));
        return std::nullopt;
    }
    return FromJson(file.readAll(), error);
}

} // namespace RuleTransfer
