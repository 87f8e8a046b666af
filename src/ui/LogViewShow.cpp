// Binding the view to a session: what the window does when it shows another source.
#include "session/FollowSession.h"
#include "ui/LogView.h"

void TLogView::Show(TFollowSession* session, const TPlace& place)
{
    // The session is stored first because ShowFoundRows, the last call here, reads it to find the
    // finder's rows.
    FSession = session;
    // Only a merged session gets a label callback. It holds the bare session pointer, so that
    // session must live until Show replaces it.
    if (session != nullptr && session->SourceKind() == TFollowSession::TSourceKind::Merged)
        SetSources([session](std::uint8_t mark) {
            const TFollowSession::TMergeSource& source = session->MergeSource(mark);
            return TSourceLabel{source.Name, SourceChipColor(source.Chip)};
        });
    else
        SetSources({});
    SetBuffer(session != nullptr ? &session->Buffer() : nullptr, place);
    SetMarks(session != nullptr ? &session->Marks() : nullptr);
    // Passing the stored flag back keeps the user's choice across a change of session.
    ShowFoundRows(FFoundRowsShown);
}

void TLogView::ShowFoundRows(bool shown)
{
    FFoundRowsShown = shown;
    SetFoundRows(shown && FSession != nullptr ? &FSession->Finder().Found() : nullptr);
}
