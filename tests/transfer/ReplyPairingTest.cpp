// Pairing replies with the command in flight, step by step on a clock moved
// by hand: which reply is acted on, which belongs to an earlier copy, and how
// long the next command waits for the replies still due.

#include "ReplyPairing.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    using Reply = ReplyPairing::Reply;

    constexpr uint8_t identify = 1, erase = 2, program = 3;

    enum class Op { arm, send, reply, waits, goes };

    struct Step
    {
        Op op;
        uint32_t value;         // arm: the code; send, waits, goes: the time; reply: the code
        uint32_t interval = 0;  // arm: the command's interval
        Reply expected = Reply::answer;
    };

    Step arm (uint8_t code, uint32_t intervalMs)    { return { Op::arm, code, intervalMs }; }
    Step send (uint32_t atMs)                       { return { Op::send, atMs }; }
    Step reply (uint8_t code, Reply expected)       { return { Op::reply, code, 0, expected }; }
    Step waitsAt (uint32_t atMs)                    { return { Op::waits, atMs }; }
    Step goesAt (uint32_t atMs)                     { return { Op::goes, atMs }; }

    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };

    void PrintTo (const Case& c, std::ostream* os) { *os << c.name; }

    const Case cases[] = {
        { "aCommandSentOnceWaitsForNothing",
          { arm (program, 5000), send (0), reply (program, Reply::answer), arm (program, 5000), goesAt (1), send (1),
            reply (program, Reply::answer) } },

        { "aReplyOfAnotherCommandIsNotTaken",
          { arm (erase, 5000), send (0), reply (identify, Reply::stray), reply (erase, Reply::answer) } },

        { "aSecondReplyToIdentifyBelongsToItsOtherCopy",
          { arm (identify, 200), send (0), send (201), reply (identify, Reply::answer), arm (erase, 5000),
            waitsAt (300), reply (identify, Reply::earlierCopy), goesAt (300), send (300), reply (erase, Reply::answer) } },

        // A packet sent again: its late first reply must not answer the next packet.
        { "aLateReplyToAnEarlierCopyIsNotTakenByTheNextPacket",
          { arm (program, 5000), send (0), send (5001), reply (program, Reply::answer), arm (program, 5000),
            waitsAt (6000), reply (program, Reply::earlierCopy), goesAt (6000), send (6000), reply (program, Reply::answer) } },

        // A lost copy is never answered: the next command goes once the last copy has had its interval.
        { "theNextCommandWaitsNoLongerThanTheLastCopysInterval",
          { arm (program, 5000), send (0), send (5001), reply (program, Reply::answer), arm (program, 5000),
            waitsAt (10001), goesAt (10002), reply (program, Reply::stray) } },

        { "aDoubledReplyWithNothingArmedAfterItIsNotTaken",
          { arm (erase, 5000), send (0), send (5001), reply (erase, Reply::answer), reply (erase, Reply::earlierCopy),
            reply (erase, Reply::stray) } },

        // After "no response" the command is still in flight: its late reply is acted on.
        { "aReplyAfterTheLastAttemptIsStillTheAnswer",
          { arm (erase, 5000), send (0), send (5001), send (10002), reply (erase, Reply::answer) } },
    };
}

class ReplyPairingTest : public ::testing::TestWithParam<Case> {};

TEST_P (ReplyPairingTest, EachReplyIsTakenOnlyByTheCommandItAnswers)
{
    ReplyPairing pairing;
    int stepNumber = 0;

    for (const auto& step : GetParam().steps)
    {
        SCOPED_TRACE ("step " + std::to_string (++stepNumber));

        switch (step.op)
        {
            case Op::arm:   pairing.arm (static_cast<uint8_t> (step.value), step.interval); break;
            case Op::send:  pairing.copySent (step.value); break;
            case Op::reply: EXPECT_EQ (pairing.sort (static_cast<uint8_t> (step.value)), step.expected); break;
            case Op::waits: EXPECT_TRUE (pairing.awaitingEarlierCopies (step.value)); break;
            case Op::goes:  EXPECT_FALSE (pairing.awaitingEarlierCopies (step.value)); break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Sequences, ReplyPairingTest, ::testing::ValuesIn (cases),
                          [] (const auto& p) { return std::string (p.param.name); });
