#pragma once

#include "engine/LogBuffer.h"

#include <QAccessible>
#include <QList>
#include <QString>

class QAccessibleInterface;
class QObject;
class TLogView;

// Screen readers see the log view as a table named "Log": a header row with the column
// titles, then one row per visible line in display order, two cells each. Cell interfaces
// are made when a reader asks for them, so a buffer of millions of rows costs nothing
// until then; they belong to Qt's accessibility cache and follow their line by its
// sequence number, so trimming the buffer leaves them pointing at their own line or,
// once it is gone, invalid.

// Registers the log view's accessible interface with Qt; calls after the first do nothing.
void InstallLogViewAccessibility();

// The factory InstallLogViewAccessibility installs: the table interface for a TLogView,
// nothing for other objects.
QAccessibleInterface* LogViewAccessibleFactory(const QString& className, QObject* object);

// One row change as screen readers are told it; rows are display indexes, inclusive.
struct TLogViewRowsEvent
{
    QAccessibleTableModelChangeEvent::ModelChangeType Type = QAccessibleTableModelChangeEvent::ModelReset;
    int FirstRow = -1;
    int LastRow = -1;
};

// The events for a buffer change, read against the buffer after it: rows trimmed from the
// front and appended at the end by their display range, anything else as a reset; none
// when no row came or went.
QList<TLogViewRowsEvent> LogViewRowsEvents(const TLogBuffer& buffer, const TLogBuffer::TChange& change);

// Sends those events for the view. Returns at once while no screen reader listens.
// Meant for the view's change handler.
void NotifyLogViewRowsChanged(TLogView& view, const TLogBuffer::TChange& change);
