/*
 * Converts between the program's TListFont and Qt's QFont and reads the screen values that go with
 * fonts. ToQFont and AssignQFont are near inverses, but AssignQFont always stores a negative
 * height: 16 becomes a 16-pixel font and comes back as -16.
 */
#include "ui/ListFontConvert.h"

#include "config/ListFont.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QtMath>

TScreenFacts CurrentScreenFacts()
{
    TScreenFacts facts;
    // Screens and system fonts need a QGuiApplication; without one the default facts are returned.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return facts;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        facts.PixelsPerInch = qRound(screen->logicalDotsPerInch());
    facts.SystemFontName = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    return facts;
}

QFont ToQFont(const TListFont& font)
{
    QFont result(font.Name);
    // A negative height is the em height in pixels; a positive one the cell height,
    // which Qt has no direct setter for, so take it as the pixel size as well.
    result.setPixelSize(qMax(1, qAbs(font.Height())));
    result.setBold(font.Style & TListFont::fsBold);
    result.setItalic(font.Style & TListFont::fsItalic);
    result.setUnderline(font.Style & TListFont::fsUnderline);
    result.setStrikeOut(font.Style & TListFont::fsStrikeOut);
    if (font.Pitch == TListFont::TPitch::fpFixed) result.setFixedPitch(true);
    return result;
}

void AssignQFont(TListFont& font, const QFont& from)
{
    font.Name = from.family();
    // pixelSize() is -1 for a font sized in points. Points are 1/72 inch, so 9 points at 96 pixels
    // per inch give 9 * 96 / 72 = 12 and a height of -12.
    if (from.pixelSize() > 0)
        font.SetHeight(-from.pixelSize());
    else
        font.SetHeight(-qRound(from.pointSizeF() * font.PixelsPerInch() / 72.0));
    font.Style = (from.bold() ? TListFont::fsBold : 0u) | (from.italic() ? TListFont::fsItalic : 0u) |
                 (from.underline() ? TListFont::fsUnderline : 0u) |
                 (from.strikeOut() ? TListFont::fsStrikeOut : 0u);
    font.Pitch = from.fixedPitch() ? TListFont::TPitch::fpFixed : TListFont::TPitch::fpDefault;
}
