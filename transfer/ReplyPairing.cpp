#include "ReplyPairing.h"

void ReplyPairing::arm (uint8_t code, uint32_t interval)
{
    armedCode = code;
    copiesSent = 0;
    intervalMs = interval;
}

void ReplyPairing::copySent (uint32_t nowMs)
{
    ++copiesSent;
    lastSentMs = nowMs;
}

ReplyPairing::Reply ReplyPairing::sort (uint8_t code)
{
    // Until the armed command has gone out, a reply of the answered command's code is for one of its copies.
    if (copiesSent == 0 && copiesUnanswered > 0 && code == answeredCode)
    {
        --copiesUnanswered;
        return Reply::earlierCopy;
    }

    if (copiesSent == 0 || code != armedCode)
        return Reply::stray;

    answeredCode = armedCode;
    copiesUnanswered = copiesSent - 1;
    lastReplyDueMs = lastSentMs + intervalMs;
    armedCode = 0;
    copiesSent = 0;
    return Reply::answer;
}

bool ReplyPairing::awaitingEarlierCopies (uint32_t nowMs)
{
    if (copiesUnanswered > 0 && static_cast<int32_t> (nowMs - lastReplyDueMs) > 0)
        copiesUnanswered = 0;

    return copiesUnanswered > 0;
}
