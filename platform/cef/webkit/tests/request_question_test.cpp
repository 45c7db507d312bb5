// The question about a request and its answer, as the web-process module and the browser process exchange
// them: what goes in comes out, and the browser's reader refuses anything of another shape.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cef/webkit/request_question.h"

namespace {

using namespace com::velmora::cef;
using namespace com::velmora::cef::webkit;

std::string body_of(const std::string& frame) { return frame.substr(4); }

TEST(RequestQuestion, QuestionsAndAnswersSurviveTheCrossing) {
    Request_Question q{0x0102030405060708ull, Resource_Type::Stylesheet, true, "POST",
                       "https://a.example/x?y=\xc3\xa9", std::string("ref\0erer", 8)};
    auto back = decode_question(body_of(encode_question(q)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->serial, q.serial);
    EXPECT_EQ(back->type, q.type);
    EXPECT_TRUE(back->redirect);
    EXPECT_EQ(back->method, "POST");
    EXPECT_EQ(back->url, q.url);
    EXPECT_EQ(back->referrer, q.referrer);

    for (auto verdict : {Request_Verdict::Load, Request_Verdict::Cancel}) {
        auto a = decode_answer(body_of(encode_answer({7, verdict, {}})));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->verdict, verdict);
        EXPECT_EQ(a->serial, 7u);
    }
    auto taken = decode_answer(body_of(encode_answer({9, Request_Verdict::Take_Over, "velmora-taken://0a1b/"})));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->take_over_url, "velmora-taken://0a1b/");
}

TEST(RequestQuestion, BodiesOfAnotherShapeAreRefused) {
    const std::string question = body_of(encode_question({1, Resource_Type::Image, false, "GET", "https://a/", ""}));
    EXPECT_FALSE(decode_question(question.substr(0, question.size() - 1)));
    EXPECT_FALSE(decode_question(question + "x"));
    EXPECT_FALSE(decode_question(""));
    std::string bad_type = question;
    bad_type[8] = static_cast<char>(static_cast<int>(Resource_Type::Other) + 1);
    EXPECT_FALSE(decode_question(bad_type));
    std::string bad_flag = question;
    bad_flag[9] = 2;
    EXPECT_FALSE(decode_question(bad_flag));
    std::string huge_text = question;
    huge_text[13] = '\x7f';   // the method's length claims far more than the body has
    EXPECT_FALSE(decode_question(huge_text));

    std::string bad_verdict = body_of(encode_answer({1, Request_Verdict::Load, {}}));
    bad_verdict[8] = 3;
    EXPECT_FALSE(decode_answer(bad_verdict));
    // Only a take-over carries an address, and it must; the address sends the request to the take-over scheme
    // or leaves it where it was asked about.
    EXPECT_FALSE(decode_answer(body_of(encode_answer({1, Request_Verdict::Take_Over, ""}))));
    EXPECT_FALSE(decode_answer(body_of(encode_answer({1, Request_Verdict::Load, "velmora-taken://a/"}))));
    const std::string asked = "vlic://images/a.gif?vl-frame=1";
    EXPECT_TRUE(acceptable_take_over("velmora-taken://0a1b/", asked));
    EXPECT_TRUE(acceptable_take_over(asked, asked));
    for (const char* url : {"", "velmora-taken://", "https://outside.example/", "velmora-takenx://a/",
                            "vlic://images/b.gif?vl-frame=1"}) {
        EXPECT_FALSE(acceptable_take_over(url, asked)) << url;
    }
}

TEST(RequestQuestion, KindsFollowWhatWebkitAccepts) {
    struct Case {
        const char* accept;
        Resource_Type type;
    } cases[] = {
        {"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", Resource_Type::Sub_Frame},
        {"image/webp,image/avif,image/png,image/svg+xml,image/*;q=0.8,*/*;q=0.5", Resource_Type::Image},
        {"text/css,*/*;q=0.1", Resource_Type::Stylesheet},
        {"*/*", Resource_Type::XHR},
        {"", Resource_Type::XHR},
        {"application/json", Resource_Type::XHR},
    };
    for (const auto& c : cases) EXPECT_EQ(resource_type_from_accept(c.accept), c.type) << c.accept;
}

TEST(RequestQuestion, FramesAreReadWholeWithinTheirBound) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const std::string frame = encode_answer({3, Request_Verdict::Cancel, {}});
    // Written in two pieces: the reader waits for the rest.
    ASSERT_TRUE(write_all(pair[0], frame.substr(0, 3)));
    ASSERT_TRUE(write_all(pair[0], frame.substr(3)));
    auto body = read_frame(pair[1], 10000);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, body_of(frame));
    // Nothing comes: the bound ends the wait.
    EXPECT_FALSE(read_frame(pair[1], 50));
    // A frame longer than any question is refused without reading it.
    std::string head = {'\x01', '\x00', '\x00', '\x7f'};
    ASSERT_TRUE(write_all(pair[0], head));
    EXPECT_FALSE(read_frame(pair[1], 10000));
    // The other end went.
    ::close(pair[0]);
    EXPECT_FALSE(read_frame(pair[1], 10000));
    EXPECT_FALSE(write_all(pair[1], "x"));
    ::close(pair[1]);
}

}  // namespace
