/*
 * Builds a modal font picker with a colour list below it and hands back the chosen font and
 * colour. The embedded font dialog keeps the font, while each colour row of the combo box carries
 * its colour as item data. Colours set by code and colours picked by the user both end in
 * SetCurrentColor, which selects a row or makes one. FLastColorIndex remembers the last row that
 * held a real colour, so a cancelled pick has somewhere to return to.
 */
#include "ui/ListFontDialog.h"

#include "support/Translation.h"
#include "ui/ColorConvert.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

// Name is the English Latin-1 text that is passed through TranslateText for display.
struct TBasicColor
{
    const char* Name;
    TColor Color;
};

// The number of entries matters beyond this list: SetCurrentColor uses it to tell the last basic
// colour's row from a custom one.
constexpr TBasicColor BasicColors[] = {
    {"Black", Colors::clBlack}, {"Maroon", Colors::clMaroon},   {"Green", Colors::clGreen},
    {"Olive", Colors::clOlive}, {"Navy", Colors::clNavy},       {"Purple", Colors::clPurple},
    {"Teal", Colors::clTeal},   {"Gray", Colors::clGray},       {"Silver", Colors::clSilver},
    {"Red", Colors::clRed},     {"Lime", Colors::clLime},       {"Yellow", Colors::clYellow},
    {"Blue", Colors::clBlue},   {"Fuchsia", Colors::clFuchsia}, {"Aqua", Colors::clAqua},
    {"White", Colors::clWhite},
};

QIcon Swatch(const QColor& color)
{
    QPixmap pixmap(16, 12);
    pixmap.fill(color);
    QPainter painter(&pixmap);
    painter.setPen(Qt::gray);
    // A one-pixel pen draws the right and bottom edges one pixel past the rectangle's size, so the
    // 16 by 12 pixmap needs a 15 by 11 rectangle to keep its border inside.
    painter.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    return QIcon(pixmap);
}

} // namespace

TListFontDialog::TListFontDialog(const QFont& font, TColor color, QWidget* parent)
    : QDialog(parent), FFontPart(new QFontDialog(this)), FColorBox(new QComboBox(this))
{
    setObjectName(QStringLiteral("FontDialog"));
    setWindowTitle(TranslateText(QStringLiteral("Font")));
    // Qt's dialog as a part of this one: its own buttons and window frame go.
    FFontPart->setObjectName(QStringLiteral("FontPart"));
    FFontPart->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
    FFontPart->setWindowFlags(Qt::Widget);
    FFontPart->setSizeGripEnabled(false);
    FFontPart->setCurrentFont(font);

    FColorBox->setObjectName(QStringLiteral("ColorBox"));
    FColorBox->addItem(Swatch(ToQColor(Colors::clWindowText, palette())),
                       TranslateText(QStringLiteral("Window Text")),
                       QVariant::fromValue(quint32(Colors::clWindowText)));
    for (const TBasicColor& named : BasicColors)
        FColorBox->addItem(Swatch(ToQColor(named.Color, palette())),
                           TranslateText(QString::fromLatin1(named.Name)),
                           QVariant::fromValue(quint32(named.Color)));
    // This row has no item data, and it must stay last because CustomIndex finds it by position.
    FColorBox->addItem(TranslateText(QStringLiteral("Custom...")));
    // The activated signal comes from user choices alone, so setCurrentIndex in code never opens
    // the colour picker.
    connect(FColorBox, &QComboBox::activated, this, &TListFontDialog::ColorBoxActivated);
    auto* colorLabel = new QLabel(TranslateText(QStringLiteral("&Color:")), this);
    colorLabel->setBuddy(FColorBox);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* colorRow = new QHBoxLayout;
    colorRow->addWidget(colorLabel);
    colorRow->addWidget(FColorBox);
    colorRow->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FFontPart);
    layout->addLayout(colorRow);
    layout->addWidget(buttons);
    // Runs last because a colour outside the list is inserted relative to "Custom...", which has
    // to exist by then.
    SetCurrentColor(color);
}

QFont TListFontDialog::SelectedFont() const
{
    return FFontPart->currentFont();
}

void TListFontDialog::SetCurrentFont(const QFont& font)
{
    FFontPart->setCurrentFont(font);
}

TColor TListFontDialog::SelectedColor() const
{
    return TColor(FColorBox->currentData().value<quint32>());
}

int TListFontDialog::CustomIndex() const
{
    return FColorBox->count() - 1;
}

void TListFontDialog::SetCurrentColor(TColor color)
{
    // The search value is wrapped as quint32, the same type the rows were stored with, so that the
    // variants compare equal.
    int index = FColorBox->findData(QVariant::fromValue(quint32(color)));
    if (index < 0) {
        // One custom entry, just before "Custom...": a new pick replaces the previous one.
        const int custom = CustomIndex();
        // With 16 basic colours, "Custom..." starts at row 17 and row 16 is White, which must
        // stay. Once a custom colour sits at row 17, "Custom..." is at 18, and 17 > 16 allows the
        // removal.
        if (FColorBox->itemData(custom - 1).isValid() && custom - 1 > int(std::size(BasicColors)))
            FColorBox->removeItem(custom - 1);
        // Asked again, since a removal has moved "Custom..." up by one.
        index = CustomIndex();
        FColorBox->insertItem(index, Swatch(ToQColor(color, palette())),
                              QColor(ToQColor(color, palette())).name(QColor::HexRgb),
                              QVariant::fromValue(quint32(color)));
    }
    FColorBox->setCurrentIndex(index);
    FLastColorIndex = index;
}

void TListFontDialog::ColorBoxActivated(int index)
{
    if (index != CustomIndex()) {
        FLastColorIndex = index;
        return;
    }
    // The picker opens on the last real colour, because the row now current is "Custom..." and
    // holds none.
    const QColor picked = QColorDialog::getColor(
        ToQColor(TColor(FColorBox->itemData(FLastColorIndex).value<quint32>()), palette()), this,
        TranslateText(QStringLiteral("Color")));
    if (picked.isValid())
        SetCurrentColor(FromQColor(picked));
    else
        FColorBox->setCurrentIndex(FLastColorIndex);
}
