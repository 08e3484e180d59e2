// Messages go through one hand-off that tests can capture and headless runs never block on.
#include "platform/messages.h"

#include <gtest/gtest.h>
#include <thread>

namespace scint {
namespace {

TEST(Messages, HandlerCapturesAndAnswers) {
    QStringList seen;
    MessageHandler old = SetMessageHandler([&](const QString& text, MessageKind kind) {
        seen << (kind == MessageKind::Info ? QStringLiteral("info:") : QStringLiteral("ask:")) + text;
        return text.contains(QStringLiteral("exit"));
    });
    ShowMessage(QStringLiteral("Dataset %1 does not exist!").arg(QStringLiteral("X1")));
    EXPECT_TRUE(AskYesNo(QStringLiteral("Ok to exit application?"), QStringLiteral("Application termination")));
    EXPECT_FALSE(AskYesNo(QStringLiteral("Overwrite?")));
    EXPECT_EQ(seen, QStringList({QStringLiteral("info:Dataset X1 does not exist!"),
                                 QStringLiteral("ask:Ok to exit application?"), QStringLiteral("ask:Overwrite?")}));
    // Handing back returns the one just used.
    MessageHandler mine = SetMessageHandler(std::move(old));
    ASSERT_TRUE(mine);
    EXPECT_TRUE(mine(QStringLiteral("exit"), MessageKind::Question));
}

TEST(Messages, CaptureNestsAndRestores) {
    MessageCapture outer(true);
    ShowMessage(QStringLiteral("one"));
    {
        MessageCapture inner;
        EXPECT_FALSE(AskYesNo(QStringLiteral("inner?")));
        EXPECT_EQ(inner.Questions(), QStringList({QStringLiteral("inner?")}));
    }
    EXPECT_TRUE(AskYesNo(QStringLiteral("outer?")));
    EXPECT_EQ(outer.Messages(), QStringList({QStringLiteral("one")}));
    EXPECT_EQ(outer.Questions(), QStringList({QStringLiteral("outer?")}));
    outer.SetAnswer(false);
    EXPECT_FALSE(AskYesNo(QStringLiteral("again?")));
}

TEST(Messages, HeadlessWithoutHandlerNeverBlocks) {
    // The test program runs offscreen: nobody could answer a box, so the text goes to stderr
    // and questions get the answer that changes nothing.
    MessageHandler old = SetMessageHandler(nullptr);
    testing::internal::CaptureStderr();
    ShowMessage(QStringLiteral("Not enough memory"));
    const bool answer = AskYesNo(QStringLiteral("Delete study?"));
    const std::string err = testing::internal::GetCapturedStderr();
    SetMessageHandler(std::move(old));
    EXPECT_FALSE(answer);
    EXPECT_NE(err.find("Not enough memory"), std::string::npos);
    EXPECT_NE(err.find("Delete study?"), std::string::npos);
}

TEST(Messages, OtherThreadsReachTheHandler) {
    MessageCapture capture(true);
    bool answer = false;
    std::thread([&] { answer = AskYesNo(QStringLiteral("from worker")); }).join();
    EXPECT_TRUE(answer);
    EXPECT_EQ(capture.Questions(), QStringList({QStringLiteral("from worker")}));
}

}  // namespace
}  // namespace scint
