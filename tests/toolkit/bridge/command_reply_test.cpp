/*
 * Checks that a CommandReply hands its callback at most one answer. Later sends are dropped, one
 * destroyed unanswered delivers an error carrying unanswered_command_message, and after a move
 * only the new owner answers.
 */
#include "toolkit/bridge/command_reply.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace toolkit;

// What a page would have been handed: the answer's text, once per delivery.
struct Page {
    std::vector<std::string> answers;

    CommandReply reply() {
        // The callback holds this, so the Page must outlive every reply it hands out.
        return CommandReply([this](Result<nlohmann::json> answer) {
            answers.push_back(answer ? answer.value().dump() : "error: " + answer.error().message);
        });
    }
};

TEST(CommandReply, TheFirstAnswerIsTheOnlyOne) {
    Page page;
    {
        auto reply = page.reply();
        reply.send(nlohmann::json(1));
        reply.send(nlohmann::json(2));
    }
    EXPECT_EQ(page.answers, std::vector<std::string>{"1"});
}

TEST(CommandReply, OneDroppedUnansweredAnswersWithAnError) {
    Page page;
    { auto reply = page.reply(); }
    EXPECT_EQ(page.answers, std::vector<std::string>{std::string("error: ") + unanswered_command_message});
}

TEST(CommandReply, MovedAwayItAnswersFromWhereverItWentAndOnlyThere) {
    Page page;
    auto reply = page.reply();
    std::thread later([moved = std::move(reply)]() mutable { moved.send(nlohmann::json("done")); });
    later.join();
    // The moved-from reply is sent to after the thread has answered, and nothing more reaches the
    // page.
    reply.send(nlohmann::json("again"));
    EXPECT_EQ(page.answers, std::vector<std::string>{"\"done\""});
}

} // namespace
