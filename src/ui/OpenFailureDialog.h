#pragma once

#include <QByteArray>
#include <QString>

class QWidget;

// The box that says a source failed to open. A long path loses its middle, so that the box
// stays on the screen, and the whole message is kept in its details.
namespace OpenFailureDialog {

inline constexpr int PathChars = 120; // a longer path loses its middle
inline constexpr int WrapChars = 60;  // a longer path may wrap at its separators
inline constexpr int MinWidth = 420;

// The box's informative text; `elided` tells whether the path lost its middle.
QString Text(const QByteArray& ansiPath, const QString& message, bool* elided);
// Shows the box, modal over `parent`.
void Show(QWidget* parent, const QByteArray& ansiPath, const QString& message);

} // namespace OpenFailureDialog
