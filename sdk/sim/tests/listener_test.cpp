// The control socket's protocol through a real socket: every command's
// reply, bad input of every kind, broken framing, several clients, PNG files.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "listener_fixture.h"

namespace ktsim_test {
namespace {

struct Step {
  std::string send;  // bytes sent (a command line, its newline included, maybe more)
  std::string reply;
  std::function<void()> check;  // runs once the reply is in
};

TEST_F(ListenerTest, EveryCommandRepliesWithOneLine) {
  auto c = connect();
  ASSERT_NE(c, nullptr);
  const std::vector<Step> steps = {
      {"help\n",
       "ok attach detach finger prints feed feed-raw fail throw clear-failures delay auto list "
       "captures reset help",
       nullptr},
      {"list\n", "ok 0", nullptr},
      {"attach SIM-A-000001 32x24 500\n", "ok SIM-A-000001 32x24@500",
       [] { EXPECT_NE(ktsim_find("SIM-A-000001"), nullptr); }},
      {"attach SIM-B-000002\n", "ok SIM-B-000002 300x400@500", nullptr},
      {"attach\tSIM-C-000003   64x80\t1000  \n", "ok SIM-C-000003 64x80@1000", nullptr},
      {"attach SIM-A-000001\n", "error: scanner \"SIM-A-000001\" is attached",
       [] { EXPECT_EQ(ktsim_scanner_count(), 3); }},
      {"detach SIM-C-000003\n", "ok SIM-C-000003",
       [] { EXPECT_EQ(ktsim_find("SIM-C-000003"), nullptr); }},
      {"list\n",
       "ok 2 SIM-A-000001:32x24@500:finger=off:image=synthetic "
       "SIM-B-000002:300x400@500:finger=off:image=synthetic",
       nullptr},
      {"finger SIM-A-000001 on\n", "ok SIM-A-000001 finger=on",
       [] {
         int on = -1;
         EXPECT_EQ(UFS_IsFingerOn(ktsim_find("SIM-A-000001"), &on), 0);
         EXPECT_EQ(on, 1);
       }},
      {std::string("feed-raw SIM-A-000001 2 2\n\x01\x02\x0a\xff", 30), "ok SIM-A-000001 2x2",
       nullptr},
      {"list\n",
       "ok 2 SIM-A-000001:32x24@500:finger=on:image=fed "
       "SIM-B-000002:300x400@500:finger=off:image=synthetic",
       [] {
         KtSimHandle h = ktsim_find("SIM-A-000001");
         ASSERT_EQ(UFS_CaptureSingleImage(h), 0);
         int w = 0, hh = 0;
         EXPECT_EQ(readImage(h, &w, &hh), (std::vector<unsigned char>{1, 2, 10, 255}));
         EXPECT_EQ(w, 2);
         EXPECT_EQ(hh, 2);
       }},
      {"captures SIM-A-000001\n", "ok SIM-A-000001 calls=1 waiting=0", nullptr},
      {"captures SIM-B-000002\n", "ok SIM-B-000002 calls=0 waiting=0", nullptr},
      {"finger SIM-A-000001 off\n", "ok SIM-A-000001 finger=off", nullptr},
      {"prints SIM-B-000002 blank/good\n", "ok SIM-B-000002 prints=blank/good",
       [] {
         const std::vector<unsigned char> first = kt::test::captureWithFinger("SIM-B-000002");
         ASSERT_FALSE(first.empty());
         EXPECT_TRUE(
             std::all_of(first.begin(), first.end(), [](unsigned char v) { return v >= 250; }));
         const std::vector<unsigned char> second = kt::test::captureWithFinger("SIM-B-000002");
         EXPECT_LT(*std::min_element(second.begin(), second.end()), 200) << "a good print";
         EXPECT_EQ(ktsim_set_prints(ktsim_find("SIM-B-000002"), "good"), 0);
       }},
      {"fail UFS_GetScannerNumber +1 2 -7\n", "ok UFS_GetScannerNumber from=1 count=2 code=-7",
       [] {
         int n = 0;
         EXPECT_EQ(UFS_GetScannerNumber(&n), -7);
         EXPECT_EQ(UFS_GetScannerNumber(&n), -7);
         EXPECT_EQ(UFS_GetScannerNumber(&n), 0);
       }},
      {"fail GetScannerNumber +2 all 3\n", "ok UFS_GetScannerNumber from=5 count=all code=3",
       [] {
         int n = 0;
         EXPECT_EQ(UFS_GetScannerNumber(&n), 0);
         EXPECT_EQ(UFS_GetScannerNumber(&n), 3);
         EXPECT_EQ(UFS_GetScannerNumber(&n), 3);
       }},
      {"throw UFS_Init 1 1\n", "ok UFS_Init from=1 count=1 throw",
       [] { EXPECT_THROW(UFS_Init(), std::runtime_error); }},
      {"clear-failures\n", "ok",
       [] {
         int n = 0;
         EXPECT_EQ(UFS_GetScannerNumber(&n), 0);
         EXPECT_EQ(UFS_Init(), 0);
       }},
      {"delay UFS_IsFingerOn 2500\n", "ok UFS_IsFingerOn delay=2500", nullptr},
      {"delay IsFingerOn 0\n", "ok UFS_IsFingerOn delay=0", nullptr},
      {"auto\n", "ok auto=off", nullptr},
      {"auto 40/20\n", "ok auto=40/20", nullptr},
      {"finger SIM-B-000002 on\n",
       "ok SIM-B-000002 finger=on (automatic mode is on; this applies once it is off)", nullptr},
      {"auto on\n", "ok auto=500/300", nullptr},
      {"auto 0/0\n", "ok auto=0/0", nullptr},
      {"auto off\n", "ok auto=off",
       [] {
         int on = -1;
         EXPECT_EQ(UFS_IsFingerOn(ktsim_find("SIM-B-000002"), &on), 0);
         EXPECT_EQ(on, 1) << "the manual finger recorded in automatic mode applies";
       }},
      {"detach SIM-B-000002\n", "ok SIM-B-000002",
       [] { EXPECT_EQ(ktsim_find("SIM-B-000002"), nullptr); }},
      {"detach SIM-B-000002\n", "error: no scanner \"SIM-B-000002\"", nullptr},
      {"list\r\n", "ok 1 SIM-A-000001:32x24@500:finger=off:image=synthetic", nullptr},
      {"reset\n", "ok", [] { EXPECT_EQ(ktsim_scanner_count(), 0); }},
      {"list\n", "ok 0", nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.send);
    ASSERT_TRUE(c->send(step.send));
    EXPECT_EQ(c->readLine(), step.reply);
    if (step.check) step.check();
  }
}

TEST_F(ListenerTest, WrongArgumentsGetAnErrorAndChangeNothing) {
  ASSERT_NE(ktsim_attach("SIM-A-000001", 32, 24, 500), nullptr);
  auto c = connect();
  ASSERT_NE(c, nullptr);
  struct Case {
    std::string line;
    std::string reply;  // the start of it
  };
  const std::vector<Case> cases = {
      {"", "error: empty line"},
      {" \t ", "error: empty line"},
      {"bogus", "error: unknown command \"bogus\" (try help)"},
      {"LIST", "error: unknown command \"LIST\""},
      {std::string("li\0st", 5), "error: line has a control character"},
      {"attach SIM-\x01-X", "error: line has a control character"},
      {"attach", "error: usage: attach ID [WxH] [DPI]"},
      {"attach X 10x10 500 more", "error: usage: attach"},
      {"attach X 0x5", "error: size \"0x5\" is not WxH with sides 1 to 8192"},
      {"attach X 8193x1", "error: size \"8193x1\""},
      {"attach X 8192x8192", "error: the attached scanners would be over 67108864 pixels in all"},
      {"attach X 10X10", "error: size \"10X10\""},
      {"attach X 10x", "error: size \"10x\""},
      {"attach X -5x5", "error: size \"-5x5\""},
      {"attach X 10x10 49", "error: resolution \"49\" is not a number from 50 to 5000"},
      {"attach X 10x10 5001", "error: resolution \"5001\""},
      {"attach X 10x10 5e2", "error: resolution \"5e2\""},
      {"attach " + std::string(129, 'I'), "error: scanner ID \"IIII"},
      {"attach \xc3\xa9t\xc3\xa9", "error: scanner ID \"??t??\" must be 1 to 128 printable"},
      {"detach", "error: usage: detach ID"},
      {"detach X Y", "error: usage: detach ID"},
      {"detach NOPE", "error: no scanner \"NOPE\""},
      {"finger SIM-A-000001", "error: usage: finger ID on|off"},
      {"finger SIM-A-000001 1", "error: usage: finger ID on|off"},
      {"finger NOPE on", "error: no scanner \"NOPE\""},
      {"prints SIM-A-000001",
       "error: usage: prints ID KIND[/KIND...] (good, blank, faint, partial, off-centre, smudged)"},
      {"prints SIM-A-000001 wet",
       "error: prints \"wet\" is not a list of good, blank, faint, partial, off-centre, smudged"},
      {"prints NOPE faint", "error: no scanner \"NOPE\""},
      {"feed SIM-A-000001", "error: usage: feed ID PATH"},
      {"feed NOPE /no/such.png", "error: no scanner \"NOPE\""},
      {"fail UFS_Nope 1 1 1", "error: unknown entry point \"UFS_Nope\""},
      {"fail ufs_init 1 1 1", "error: unknown entry point \"ufs_init\""},
      {"fail Init 0 1 1", "error: FROM \"0\" is not a call number N or +N (N from 1)"},
      {"fail Init +0 1 1", "error: FROM \"+0\""},
      {"fail Init -1 1 1", "error: FROM \"-1\""},
      {"fail Init 1 x 1", "error: COUNT \"x\" is not a number or all"},
      {"fail Init 1 -2 1", "error: COUNT \"-2\""},
      {"fail Init 1 -1 1", "error: COUNT \"-1\" is not a number or all"},
      {"fail Init 1 +1 1", "error: COUNT \"+1\""},
      {"fail Init 1 ALL 1", "error: COUNT \"ALL\""},
      {"throw Init 1 -1", "error: COUNT \"-1\" is not a number or all"},
      {"fail Init 1 1 2147483648", "error: CODE \"2147483648\" is not an int"},
      {"fail Init 1 1 --1", "error: CODE \"--1\""},
      {"fail Init 1 1", "error: usage: fail ENTRY FROM COUNT CODE"},
      {"throw Init 1", "error: usage: throw ENTRY FROM COUNT"},
      {"throw Init 1 1 5", "error: usage: throw ENTRY FROM COUNT"},
      {"delay Init -1", "error: delay \"-1\" is not a number from 0 to 10000000"},
      {"delay Init 10000001", "error: delay \"10000001\""},
      {"delay Nope 1", "error: unknown entry point \"Nope\""},
      {"auto sometimes", "error: auto \"sometimes\" is not on, off or ON_MS/OFF_MS"},
      {"auto 1/x", "error: auto \"1/x\""},
      {"auto 3600001/1", "error: auto \"3600001/1\""},
      {"auto on off", "error: usage: auto"},
      {"list all", "error: usage: list"},
      {"captures", "error: usage: captures ID"},
      {"captures SIM-A-000001 now", "error: usage: captures ID"},
      {"captures NOPE", "error: no scanner \"NOPE\""},
      {"reset now", "error: usage: reset"},
      {"clear-failures now", "error: usage: clear-failures"},
      {"help me", "error: usage: help"},
  };
  for (const Case& c2 : cases) {
    SCOPED_TRACE(c2.line);
    const std::string reply = c->command(c2.line);
    EXPECT_EQ(reply.rfind(c2.reply, 0), 0u) << reply;
  }
  EXPECT_EQ(ktsim_scanner_count(), 1);
  EXPECT_EQ(UFS_Init(), 0) << "no failure was injected";
  int on = -1;
  EXPECT_EQ(UFS_IsFingerOn(ktsim_find("SIM-A-000001"), &on), 0);
  EXPECT_EQ(on, 0);
  EXPECT_EQ(c->command("list"), "ok 1 SIM-A-000001:32x24@500:finger=off:image=synthetic");
}

// `captures` follows calls as they wait and end: what a client waits on to
// know that a host is in a capture.
TEST_F(ListenerTest, CapturesShowsTheCallsThatWait) {
  KtSimHandle a = ktsim_attach("SIM-A-000001", 4, 4, 500);
  ASSERT_NE(ktsim_attach("SIM-B-000002", 4, 4, 500), nullptr);
  auto c = connect();
  ASSERT_NE(c, nullptr);
  auto first = startCapture(a);
  auto second = startCapture(a);
  ASSERT_TRUE(waitUntil(
      [&] { return c->command("captures SIM-A-000001") == "ok SIM-A-000001 calls=2 waiting=2"; }));
  EXPECT_EQ(c->command("captures SIM-B-000002"), "ok SIM-B-000002 calls=0 waiting=0");
  ASSERT_EQ(ktsim_set_finger(a, 1), 0);
  ASSERT_TRUE(first->done(kDeadline));
  ASSERT_TRUE(second->done(kDeadline));
  EXPECT_EQ(first->get(), 0);
  EXPECT_EQ(second->get(), 0);
  EXPECT_EQ(c->command("captures SIM-A-000001"), "ok SIM-A-000001 calls=2 waiting=0");
  // A call that finds the finger on never waits.
  ASSERT_EQ(UFS_CaptureSingleImage(a), 0);
  EXPECT_EQ(c->command("captures SIM-A-000001"), "ok SIM-A-000001 calls=3 waiting=0");
}

// Line limits, raw payloads cut short or unframeable, clients that leave
// mid-line or mid-payload. Each case on a connection of its own; the
// listener must go on serving the next, and a cut-short command does nothing.
TEST_F(ListenerTest, BrokenFramingIsAnsweredAndTheListenerGoesOn) {
  const std::string list = "ok 1 SIM-A-000001:4x4@500:finger=off:image=synthetic";
  const std::string fed = "ok 1 SIM-A-000001:4x4@500:finger=off:image=fed";
  const std::string tooLong = "error: line too long (limit 4096 bytes); the rest of it is skipped";
  struct Case {
    const char* name;
    std::vector<std::string> writes;   // sent one by one
    bool shutdownAfter;                // then closes its sending side
    std::vector<std::string> replies;  // the start of each
    std::string listAfter;             // what a new client's list says then
  };
  const std::vector<Case> cases = {
      {"a line of 4096 bytes is fine",
       {"list" + std::string(4092, ' ') + "\n"},
       false,
       {list},
       list},
      {"a line of 4097 bytes is not",
       {"list" + std::string(4093, ' ') + "\nlist\n"},
       false,
       {tooLong, list},
       list},
      {"an over-long line sent in pieces gets one reply",
       {"attach " + std::string(3000, 'A'), std::string(3000, 'A'), std::string(9000, 'A'),
        "\nlist\n"},
       false,
       {tooLong, list},
       list},
      {"payload bytes that look like commands are pixels",
       {"feed-raw SIM-A-000001 4 4\nlist\nreset\n\n\n", "abc", "list\n"},
       false,
       {"ok SIM-A-000001 4x4", fed},
       fed},
      {"a payload for an unknown scanner is read and dropped",
       {"feed-raw NOPE 2 2\nabcd", "list\n"},
       false,
       {"error: no scanner \"NOPE\"", list},
       list},
      {"a payload cut short",
       {"feed-raw SIM-A-000001 4 4\n0123456789"},
       true,
       {"error: raw image ended after 10 of 16 bytes", "<closed>"},
       list},
      {"an unreadable raw size closes the connection",
       {"feed-raw SIM-A-000001 4\nlist\n"},
       false,
       {"error: usage: feed-raw ID W H (W and H 1 to 8192), then W*H bytes; closing the "
        "connection, since the bytes that follow cannot be told from commands",
        "<closed>"},
       list},
      {"a raw size out of range closes the connection",
       {"feed-raw SIM-A-000001 8193 1\n"},
       false,
       {"error: usage: feed-raw", "<closed>"},
       list},
      {"a line cut short is not run",
       {"detach SIM-A-000001"},
       true,
       {"error: connection closed in the middle of a line; it was not run", "<closed>"},
       list},
      {"an over-long line cut short has had its reply",
       {std::string(5000, 'x')},
       true,
       {tooLong, "<closed>"},
       list},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ktsim_reset();
    ASSERT_NE(ktsim_attach("SIM-A-000001", 4, 4, 500), nullptr);
    auto c = connect();
    ASSERT_NE(c, nullptr);
    for (const std::string& w : k.writes) ASSERT_TRUE(c->send(w));
    if (k.shutdownAfter) c->shutdownWrite();
    for (const std::string& expected : k.replies) {
      const std::string reply = c->readLine();
      EXPECT_EQ(reply.rfind(expected, 0), 0u) << reply;
    }
    c.reset();
    auto next = connect();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->command("list"), k.listAfter);
  }
  // The payload of the look-alike case is exactly what was sent.
  ktsim_reset();
  ASSERT_NE(ktsim_attach("SIM-A-000001", 4, 4, 500), nullptr);
  auto c = connect();
  ASSERT_NE(c, nullptr);
  const std::string pixels = "list\nreset\n\n\nabc";
  ASSERT_TRUE(c->send("feed-raw SIM-A-000001 4 4\n" + pixels));
  EXPECT_EQ(c->readLine(), "ok SIM-A-000001 4x4");
  EXPECT_EQ(capture("SIM-A-000001"), std::vector<unsigned char>(pixels.begin(), pixels.end()));
}

TEST_F(ListenerTest, ClientsThatLeaveAbruptlyDoNoHarm) {
  ASSERT_NE(ktsim_attach("SIM-A-000001", 4, 4, 500), nullptr);
  const std::vector<std::string> partial = {
      "detach SIM-A-000001",                            // mid-line
      "feed-raw SIM-A-000001 4 4\n0123",                // mid-payload
      "attach SIM-B-000002\nattach SIM-C-0000",         // a command, then mid-line
      std::string(4000, 'z') + std::string(4000, 'z'),  // mid over-long line
  };
  for (const std::string& bytes : partial) {
    auto c = connect();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->send(bytes));
    c->close();  // gone without reading any reply
  }
  auto c = connect();
  ASSERT_NE(c, nullptr);
  // The listener reads what the closed clients sent in its own time.
  ASSERT_TRUE(waitUntil([&] { return c->command("list").rfind("ok 2 ", 0) == 0; }));
  EXPECT_EQ(c->command("list"),
            "ok 2 SIM-A-000001:4x4@500:finger=off:image=synthetic "
            "SIM-B-000002:300x400@500:finger=off:image=synthetic");
}

TEST_F(ListenerTest, ClientsAreServedTogetherUpToALimit) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(connect());
    ASSERT_NE(clients.back(), nullptr);
  }
  // One client stalls mid-line; the others are answered meanwhile.
  ASSERT_TRUE(clients[0]->send("attach SIM-S"));
  for (size_t i = 1; i < clients.size(); ++i) {
    EXPECT_EQ(clients[i]->command("list"), "ok 0") << i;
  }
  // One more is told and closed.
  auto extra = connect();
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra->readLine(), "error: too many clients (limit 8)");
  EXPECT_EQ(extra->readLine(), "<closed>");
  // The stalled one finishes its line.
  ASSERT_TRUE(clients[0]->send("-000001\n"));
  EXPECT_EQ(clients[0]->readLine(), "ok SIM-S-000001 300x400@500");
  // Once one leaves there is room again.
  clients.pop_back();
  std::string reply;
  ASSERT_TRUE(waitUntil([&] {
    auto again = Client::connect(socketPath);
    reply = again != nullptr ? again->command("list") : "<no connection>";
    return reply != "error: too many clients (limit 8)";
  }));
  EXPECT_EQ(reply, "ok 1 SIM-S-000001:300x400@500:finger=off:image=synthetic");
}

// A client that sends many commands at once, reading none of the replies
// until it has sent them all: every line is answered, in order, once it
// reads (the lines held back past the reply limit run then;
// connection_test.cpp bounds what they cost).
TEST_F(ListenerTest, LinesHeldBackPastTheReplyLimitAllRun) {
  for (int i = 0; i < 100; ++i) {
    const std::string id = "SIM-L-" + std::to_string(i) + "-" + std::string(100, 'a');
    ASSERT_NE(ktsim_attach(id.c_str(), 4, 4, 500), nullptr);
  }
  auto c = connect();
  ASSERT_NE(c, nullptr);
  const std::string oneReply = c->command("list");
  ASSERT_GT(oneReply.size(), 10000u);
  const size_t lines = 200;  // about 2 MiB of replies, past the 1 MiB limit
  std::string burst;
  for (size_t i = 0; i < lines; ++i) burst += "list\n";
  ASSERT_TRUE(c->send(burst + "help\n"));
  for (size_t i = 0; i < lines; ++i) {
    const std::string reply = c->readLine();
    ASSERT_EQ(reply, oneReply) << "reply " << i;
  }
  EXPECT_EQ(c->readLine().rfind("ok attach", 0), 0u);
}

// PNG files of every colour type come out as the 8-bit gray they show.
TEST_F(ListenerTest, FedPngsAreConvertedToGray) {
  ASSERT_NE(ktsim_attach("SIM-A-000001", 300, 400, 500), nullptr);
  constexpr int kW = 12, kH = 3;
  std::vector<unsigned char> gray(kW * kH);
  for (size_t i = 0; i < gray.size(); ++i) gray[i] = static_cast<unsigned char>(i * 7);
  // The first pixel transparent: it comes out white.
  std::vector<unsigned char> grayOverWhite = gray;
  grayOverWhite[0] = 255;

  struct Case {
    const char* file;
    std::string bytes;
    std::vector<unsigned char> expected;
  };
  const Case cases[] = {
      {"gray 8-bit.png", pngShowingGray(kW, kH, PNG_FORMAT_GRAY, gray), gray},
      {"rgb.png", pngShowingGray(kW, kH, PNG_FORMAT_RGB, gray), gray},
      {"rgba.png", pngShowingGray(kW, kH, PNG_FORMAT_RGBA, gray), gray},
      {"gray-alpha.png", pngShowingGray(kW, kH, PNG_FORMAT_GA, gray, 0), grayOverWhite},
      {"palette.png", pngShowingGray(kW, kH, PNG_FORMAT_RGB_COLORMAP, gray), gray},
      {"gray16-no-gamma.png", pngShowingGray(kW, kH, PNG_FORMAT_LINEAR_Y, gray), gray},
  };
  auto c = connect();
  ASSERT_NE(c, nullptr);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    const std::string path = dir / k.file;
    ASSERT_TRUE(writeFile(path, k.bytes));
    EXPECT_EQ(c->command("feed SIM-A-000001 " + path), "ok SIM-A-000001 12x3");
    int w = 0, h = 0;
    EXPECT_EQ(capture("SIM-A-000001", &w, &h), k.expected);
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
  }
  // A 16-bit file that says it is linear is converted as it says: half of
  // linear light is 187.5 in 8-bit sRGB (libpng's tables round a little),
  // far from the 128 of a plain cut to 8 bits.
  std::vector<png_uint_16> half(kW * kH, 32768);
  const std::string linear = dir / "linear16.png";
  ASSERT_TRUE(writePng(linear, kW, kH, PNG_FORMAT_LINEAR_Y, half.data()));
  EXPECT_EQ(c->command("feed SIM-A-000001 " + linear), "ok SIM-A-000001 12x3");
  const std::vector<unsigned char> pixels = capture("SIM-A-000001");
  ASSERT_FALSE(pixels.empty());
  EXPECT_NEAR(pixels[0], 187, 3);
}

TEST_F(ListenerTest, UnreadableImagesAreRefusedAndNothingIsFed) {
  ASSERT_NE(ktsim_attach("SIM-A-000001", 8, 8, 500), nullptr);
  std::vector<unsigned char> pixels(9000, 128);
  const std::string good = dir / "good.png";
  ASSERT_TRUE(writePng(good, 30, 30, PNG_FORMAT_GRAY, pixels.data()));
  const std::string goodBytes = readFile(good);
  std::string badCrc = goodBytes;
  badCrc[badCrc.find("IDAT") + 6] ^= 0x55;

  ASSERT_TRUE(writeFile(dir / "empty.png", ""));
  ASSERT_TRUE(writeFile(dir / "text.png", "this is not a PNG at all\n"));
  ASSERT_TRUE(writeFile(dir / "truncated.png", goodBytes.substr(0, goodBytes.size() / 2)));
  ASSERT_TRUE(writeFile(dir / "header-only.png", goodBytes.substr(0, 33)));
  ASSERT_TRUE(writeFile(dir / "bad-crc.png", badCrc));
  ASSERT_TRUE(writePng(dir / "wide.png", 9000, 1, PNG_FORMAT_GRAY, pixels.data()));
  ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir / "folder.png").c_str(), 0700), 0);

  struct Case {
    std::string file;
    std::string reason;  // the end of the reply
  };
  const std::vector<Case> cases = {
      {"missing.png", ": No such file or directory"},
      {"folder.png", ": not a regular file"},
      {"fifo.png", ": not a regular file"},  // refused, not waited on
      {"empty.png", ": not a readable PNG: "},
      {"text.png", ": not a readable PNG: "},
      {"header-only.png", ": not a readable PNG: "},
      {"truncated.png", ": not a readable PNG: "},
      {"bad-crc.png", ": not a readable PNG: "},
      {"wide.png", ": image is 9000x1, sides must be 1 to 8192"},
  };
  auto c = connect();
  ASSERT_NE(c, nullptr);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    const std::string path = dir / k.file;
    const std::string reply = c->command("feed SIM-A-000001 " + path);
    EXPECT_EQ(reply.rfind("error: cannot feed \"" + path + "\"", 0), 0u) << reply;
    EXPECT_NE(reply.find(k.reason), std::string::npos) << reply;
  }
  EXPECT_EQ(c->command("list"), "ok 1 SIM-A-000001:8x8@500:finger=off:image=synthetic");
  int w = 0;
  capture("SIM-A-000001", &w);
  EXPECT_EQ(w, 8) << "a synthetic image, not a fed one";
}

}  // namespace
}  // namespace ktsim_test
