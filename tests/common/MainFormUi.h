/*
 * Looks up the main window's child objects by type and name in one go and hands them to tests as
 * typed pointers. Constructing the struct runs all the lookups through Find(), which reads the
 * form reference stored first. Ui() builds a fresh struct at each call, so a test that reads a
 * single control still checks that the others exist. The pointers own nothing and are good only
 * while the form and its children live.
 */
#pragma once

#include "ui/ExplorerTree.h"
#include "ui/LogView.h"
#include "ui/MenuItems.h"
#include "ui/RulesForm.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QToolBar>

#include <array>

// The main window's controls, found by their objectName as accessibility tools and the rest
// of the program know them. A missing one ends the test at once: it was renamed or lost.
struct TMainFormUi
{
    // The form must already have its controls when it is passed in, because the member
    // initialisers below search it right here and nothing is looked up later.
    explicit TMainFormUi(QObject& form) : FForm(form) {}

    template <class T> T* Find(const char* name) const
    {
        // The search goes through the whole subtree and matches type as well as name, so a control
        // that kept its name but changed to an unrelated class counts as missing too.
        T* found = FForm.findChild<T*>(QString::fromLatin1(name));
        if (found == nullptr)
            qFatal("The main window has no %s named %s", T::staticMetaObject.className(), name);
        return found;
    }

    // Must stay ahead of the pointers: members are initialised in the order of declaration, and
    // the Find() calls below already use this reference.
    QObject& FForm;
    QToolBar* const MainToolbar = Find<QToolBar>("MainToolbar");
    QToolBar* const LeftToolbar = Find<QToolBar>("LeftToolbar");
    QStackedWidget* const ClientArea = Find<QStackedWidget>("ClientArea");
    TExplorerTree* const ExplorerTree = Find<TExplorerTree>("ExplorerTree");
    TLogView* const LogView = Find<TLogView>("LogView");
    QAction* const OpenFileItem = Find<QAction>("OpenFileItem");
    QLabel* const FilterLabelItem = Find<QLabel>("FilterLabelItem");
    QLineEdit* const FilterEdit = Find<QLineEdit>("FilterEdit");
    QLabel* const StatusLabel = Find<QLabel>("StatusLabel");
    QAction* const CloseButton = Find<QAction>("CloseButton");
    QAction* const AlwaysOnTopButton = Find<QAction>("AlwaysOnTopButton");
    QAction* const WordWrapItem = Find<QAction>("WordWrapItem");
    QAction* const ColoringRulesItem = Find<QAction>("ColoringRulesItem");
    QAction* const PutInTrayItem = Find<QAction>("PutInTrayItem");
    QAction* const AboutItem = Find<QAction>("AboutItem");
    QMenu* const ToolbarPopup = Find<QMenu>("ToolbarPopup");
    QAction* const SmallIconsButton = Find<QAction>("SmallIconsButton");
    QAction* const LargeIconsButton = Find<QAction>("LargeIconsButton");
    QSystemTrayIcon* const TrayIcon = Find<QSystemTrayIcon>("TrayIcon");
    QMenu* const TrayPopup = Find<QMenu>("TrayPopup");
    QAction* const FlashIconItem = Find<QAction>("FlashIconItem");
    QAction* const RestoreWindowItem = Find<QAction>("RestoreWindowItem");
    TRulesForm* const RulesForm = Find<TRulesForm>("RulesForm");
    QMenu* const LogViewPopup = Find<QMenu>("LogViewPopup");
    QAction* const CopyToClipboardItem = Find<QAction>("CopyToClipboardItem");
    QAction* const CustomHighlightItem = Find<QAction>("CustomHighlightItem");
    TColorPaletteItem* const CustomHighlightColorItem = Find<TColorPaletteItem>("CustomHighlightColorItem");
    QAction* const DontHighlightItem = Find<QAction>("DontHighlightItem");
    QAction* const AutoScrollItem = Find<QAction>("AutoScrollItem");
    TMenuEditItem* const BufferLimitEditItem = Find<TMenuEditItem>("BufferLimitEditItem");
    QAction* const BufferNoLimitItem = Find<QAction>("BufferNoLimitItem");
    QAction* const ChangeFontItem = Find<QAction>("ChangeFontItem");
    QMenu* const LogViewHeaderPopup = Find<QMenu>("LogViewHeaderPopup");
    QAction* const ShowTimestampColumnItem = Find<QAction>("ShowTimestampColumnItem");
    // With year, with milliseconds, with seconds.
    const std::array<QAction*, 3> TimestampFormatItems{Find<QAction>("FormatWithYearItem"),
                                                       Find<QAction>("FormatWithMillisecondsItem"),
                                                       Find<QAction>("FormatWithSecondsItem")};
    TMenuEditItem* const CustomDateFormatEditItem = Find<TMenuEditItem>("CustomDateFormatEditItem");
};

inline TMainFormUi Ui(QObject& form)
{
    // The lookups run again at each call, so code that needs several controls can keep the
    // returned struct while the form lives.
    return TMainFormUi(form);
}
