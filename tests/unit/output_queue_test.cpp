#include "core/output_queue.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log_file.hpp"

namespace ostrel {
namespace {

using S = OutputStream;

std::vector<QueuedText> drain(OutputQueue& queue) {
    std::vector<QueuedText> out;
    while (auto next = queue.pop()) out.push_back(std::move(*next));
    return out;
}

TEST(OutputQueue, KeepsWholeTextsInOrderAcrossBothStreams) {
    OutputQueue queue(1000);
    queue.push(S::out, "Watching Ostrel at http://r\n");
    queue.push(S::err, "Router [http://r] status FAILED: x\n");
    queue.push(S::out, "Router [http://r] status OK\n");
    EXPECT_EQ(queue.bytes(), 28u + 35u + 28u);
    const std::vector<QueuedText> expected{{S::out, "Watching Ostrel at http://r\n"},
                                           {S::err, "Router [http://r] status FAILED: x\n"},
                                           {S::out, "Router [http://r] status OK\n"}};
    EXPECT_EQ(drain(queue), expected);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.bytes(), 0u);
}

TEST(OutputQueue, DropsWhatDoesNotFitAndSaysHowMuchBeforeTheNextText) {
    OutputQueue queue(20);
    // An empty queue takes a text longer than the bound: a line is never cut.
    queue.push(S::out, std::string(30, 'a'));
    queue.push(S::out, "b\n");  // dropped
    queue.push(S::out, "c\n");  // dropped
    queue.push(S::err, "e\n");  // dropped, counted for its own stream
    EXPECT_EQ(queue.bytes(), 30u);
    EXPECT_EQ(queue.pop()->text, std::string(30, 'a'));

    // The notice needs room too: it and the text come together or not at all.
    queue.push(S::out, "d\n");
    queue.push(S::err, "f\n");
    const std::vector<QueuedText> expected{
        {S::out, "[ostrel-tray: 2 lines dropped: output not being read]\n"}, {S::out, "d\n"}};
    EXPECT_EQ(drain(queue), expected);
    queue.push(S::err, "g\n");
    const std::vector<QueuedText> then{{S::err, "[ostrel-tray: 2 lines dropped: output not being read]\n"},
                                       {S::err, "g\n"}};
    EXPECT_EQ(drain(queue), then);
    queue.push(S::err, "h\n");  // no drops since: no notice
    EXPECT_EQ(drain(queue), (std::vector<QueuedText>{{S::err, "h\n"}}));
}

TEST(OutputQueue, DropNoticeWording) {
    EXPECT_EQ(dropped_lines_notice(1), "[ostrel-tray: 1 line dropped: output not being read]\n");
    EXPECT_EQ(dropped_lines_notice(12345), "[ostrel-tray: 12345 lines dropped: output not being read]\n");
}

TEST(LogFile, RotatesBeforeTheFileWouldPassOneMebibyte) {
    const struct {
        std::uint64_t size, adding;
        bool rotate;
    } cases[] = {
        {0, 10, false},
        {0, log_file_limit + 1, false},  // a new file takes any text
        {log_file_limit - 10, 10, false},
        {log_file_limit - 10, 11, true},
        {log_file_limit, 1, true},
        {5, log_file_limit, true},
        {log_file_limit + 7, 0, true},  // a file made bigger elsewhere is rotated at the next text
    };
    for (const auto& c : cases) EXPECT_EQ(log_needs_rotation(c.size, c.adding), c.rotate) << c.size << " + " << c.adding;
    EXPECT_EQ(log_file_limit, 1048576u);
}

TEST(LogFile, EachLineStartsWithTheLocalTimeAndShowsControlsAsPictures) {
    const LocalTime t{2026, 3, 7, 9, 5, 1};
    const struct {
        std::string text;
        bool at_line_start;
        std::string logged;
    } cases[] = {
        {"Watching Ostrel at http://r\n", true, "2026-03-07 09:05:01 Watching Ostrel at http://r\n"},
        // Every line of a text gets the time, also a line that a failure text brings along.
        {"Error: a.\nPlease b.\n", true, "2026-03-07 09:05:01 Error: a.\n2026-03-07 09:05:01 Please b.\n"},
        // A text that goes on with the line begun before gets no time.
        {"OK (3 backend(s) reported)\n", false, "OK (3 backend(s) reported)\n"},
        {"Testing x ... ", true, "2026-03-07 09:05:01 Testing x ... "},
        {"FAILED: (\x1b]0;t\x07\r)\n", true, "2026-03-07 09:05:01 FAILED: (\xe2\x90\x9b]0;t\xe2\x90\x87\xe2\x90\x8d)\n"},
        {"", true, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(log_file_text(c.text, t, c.at_line_start), c.logged) << c.text;
    EXPECT_EQ(log_file_text("x\n", LocalTime{999, 12, 31, 23, 59, 59}, true), "0999-12-31 23:59:59 x\n");
}

}  // namespace
}  // namespace ostrel
