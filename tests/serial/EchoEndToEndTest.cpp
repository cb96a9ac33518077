// SPDX-License-Identifier: MIT
// dashkin-echo against a person at the far end of a pseudo-terminal mapped
// to Com 2; every other port leads to a path that does not exist.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::ChildProcess;
using testsupport::Pty;
using testsupport::safePorts;

const std::string kFirstPrompt = "\n\r\n\rType in a few letters input\n\r";
const std::string kSecondPrompt = "\n\rThank you.  Type in some more intput\n\r";

std::string letterLine(int value)
{
    return "You typed in a letter with ASCII value:  '" + std::to_string(value) + "\"";
}

class EchoEndToEnd : public ::testing::Test {
protected:
    Pty far;
    ChildProcess echo{DASHKIN_ECHO_PATH, safePorts({{"DASHKIN_COM2", far.slavePath()}})};

    void expectLetterEchoed(char letter, int reported)
    {
        EXPECT_EQ(far.receive(1), std::string(1, letter)) << reported;
        EXPECT_EQ(echo.readLine(), letterLine(reported));
    }

    void expectCleanEnd()
    {
        EXPECT_EQ(echo.waitExit(), 0);
        EXPECT_EQ(echo.remainingStdout(), "");
        EXPECT_EQ(echo.allStderr(), "");
    }
};

// One letter at a time: each is echoed and reported before the next is
// typed; a carriage return and 0xFF count like any other byte.
TEST_F(EchoEndToEnd, EchoesFiveLettersThenReturnsTheRest)
{
    ASSERT_EQ(far.receive(kFirstPrompt.size()), kFirstPrompt);
    const std::vector<std::pair<char, int>> letters = {{'A', 65}, {'\r', 13}, {'z', 122}, {'\n', 10}, {'\xFF', -1}};
    for (const auto& [letter, reported] : letters) {
        far.send(std::string(1, letter));
        expectLetterEchoed(letter, reported);
    }
    ASSERT_EQ(far.receive(kSecondPrompt.size()), kSecondPrompt);

    // All twelve are queued when the wait for ten ends, and all come back.
    const std::string input = "twelve bytes";
    far.send(input);
    const std::string reply = "You typed in:  " + input;
    EXPECT_EQ(far.receive(reply.size()), reply);
    EXPECT_EQ(echo.readLine(), "You typed in:  \"" + input + "\"");
    expectCleanEnd();
}

// Five letters in one burst give five echoes and reports in order; what
// follows them in the same burst already counts towards the ten.
TEST_F(EchoEndToEnd, BurstIsReadInTurn)
{
    ASSERT_EQ(far.receive(kFirstPrompt.size()), kFirstPrompt);
    far.send("Hello0123456789");
    EXPECT_EQ(far.receive(5), "Hello");
    for (const int value : {'H', 'e', 'l', 'l', 'o'}) {
        EXPECT_EQ(echo.readLine(), letterLine(value));
    }
    const std::string rest = kSecondPrompt + "You typed in:  0123456789";
    EXPECT_EQ(far.receive(rest.size()), rest);
    EXPECT_EQ(echo.readLine(), "You typed in:  \"0123456789\"");
    expectCleanEnd();
}

TEST(EchoWithoutPort, PrintsThePortClassLinesAndExits1)
{
    ChildProcess echo(DASHKIN_ECHO_PATH, safePorts());
    EXPECT_EQ(echo.waitExit(), 1);
    EXPECT_EQ(echo.remainingStdout(),
              "###ERROR:  You can't get input stream because serial port wasn't opened\n"
              "###ERROR:  You can't get input stream because serial port wasn't opened\n"
              "###ERROR:  Couldn't open requested port \n");
    EXPECT_EQ(echo.allStderr(), "");
}

} // namespace
