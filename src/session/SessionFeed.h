#pragma once

#include "session/FollowSession.h"

// Hands a session chunks as its reader would, for tests and benchmarks that time or check what
// follows a read without a reader of their own.
class TSessionFeed final
{
public:
    static void Deliver(TFollowSession& session, const QByteArray& chunk, TChunkKind kind = TChunkKind::Text)
    {
        session.HandleTextRead(chunk, kind);
    }
};
