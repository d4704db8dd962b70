#pragma once

#include <cstdint>

// Pairs each reply with the command it answers. A reply carries only its
// command's code, nothing that tells which copy of the command it answers, and
// a command may go out more than once: its attempts, and for a Program packet
// the address record sent before the packet goes again. Acted on by its code
// alone, the reply to an earlier copy that comes after the command went again
// would be taken as the answer to the next command of the same code: the
// engine would run one reply ahead, and a packet lost later would never be
// sent again. So only the first reply to the command in flight is acted on,
// and the next command waits until every other copy is answered, or until the
// last copy has had the command's interval for its reply: a copy the unit took
// is answered within milliseconds, a lost one never.
class ReplyPairing final
{
public:
    enum class Reply
    {
        answer,         // the first reply to the command in flight: act on it
        earlierCopy,    // one more reply to a command already answered
        stray           // answers nothing that may still be answered
    };

    // A new command is armed; none of its copies has gone out yet.
    void arm (uint8_t code, uint32_t intervalMs);

    // A copy of the armed command went out at `nowMs`.
    void copySent (uint32_t nowMs);

    Reply sort (uint8_t code);

    // Whether the armed command must wait for replies to the copies of the
    // one before it; milliseconds compared modulo 2^32.
    bool awaitingEarlierCopies (uint32_t nowMs);

private:
    uint8_t armedCode = 0;
    int copiesSent = 0;
    uint32_t lastSentMs = 0;
    uint32_t intervalMs = 0;

    // The command answered last, and its copies whose replies may still come.
    uint8_t answeredCode = 0;
    int copiesUnanswered = 0;
    uint32_t lastReplyDueMs = 0;
};
