// The hub and its image hand-over: images encoded once for any number of
// viewers, the callback's side never waiting, and what viewers are told.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/image/png_codec.h"
#include "live_hub.h"
#include "testing/Threads.h"

namespace ktcap::live {
namespace {

using std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(30);

std::vector<unsigned char> gray(int width, int height, unsigned char value) {
  return std::vector<unsigned char>(static_cast<std::size_t>(width) * height, value);
}

// The next message of `queue` within the deadline; fails the test if none.
StreamMessage next(ClientQueue& queue) {
  StreamMessage m;
  EXPECT_EQ(queue.pop(steady_clock::now() + kDeadline, &m), ClientQueue::Take::Message);
  return m;
}

TEST(FrameSlots, CopiesOnlyIntoAFreeSlotAndTakesInTurn) {
  FrameSlots slots(std::chrono::milliseconds(0));
  const auto a1 = gray(4, 2, 1);
  const auto a2 = gray(4, 2, 2);
  const auto b1 = gray(2, 2, 3);
  slots.offer("A", 4, 2, a1.data(), 500, 500);
  slots.offer("A", 4, 2, a2.data(), 500, 500);  // A's slot is full: counted, not copied
  slots.offer("B", 2, 2, b1.data(), 250, 250);
  EXPECT_EQ(slots.offeredTotal(), 3);
  EXPECT_EQ(slots.skipped(), 1);
  EXPECT_EQ(slots.offered(), (std::map<std::string, long>{{"A", 2}, {"B", 1}}));

  PendingImage taken;
  ASSERT_TRUE(slots.take(&taken));
  EXPECT_EQ(taken.sensorId, "A");
  EXPECT_EQ(taken.image.pixels, a1);
  EXPECT_EQ(taken.number, 1);
  ASSERT_TRUE(slots.take(&taken));
  EXPECT_EQ(taken.sensorId, "B");
  EXPECT_EQ(taken.image.width, 2);
  EXPECT_EQ(taken.xDpi, 250);
  slots.offer("A", 4, 2, a2.data(), 500, 500);  // free again
  ASSERT_TRUE(slots.take(&taken));
  EXPECT_EQ(taken.image.pixels, a2);
  EXPECT_EQ(taken.number, 3);
}

TEST(FrameSlots, TakesASensorsImagesOneIntervalApart) {
  FrameSlots slots(std::chrono::milliseconds(40));
  const auto pixels = gray(2, 2, 9);
  PendingImage taken;
  slots.offer("A", 2, 2, pixels.data(), 500, 500);
  ASSERT_TRUE(slots.take(&taken));
  const auto first = steady_clock::now();
  slots.offer("B", 2, 2, pixels.data(), 500, 500);
  slots.offer("A", 2, 2, pixels.data(), 500, 500);
  ASSERT_TRUE(slots.take(&taken));
  EXPECT_EQ(taken.sensorId, "B");  // another sensor's image does not wait
  ASSERT_TRUE(slots.take(&taken));
  EXPECT_EQ(taken.sensorId, "A");
  EXPECT_GE(steady_clock::now() - first, std::chrono::milliseconds(40));
}

TEST(FrameSlots, StopWakesTheEncoder) {
  FrameSlots slots;
  // Stops once the encoder's side sleeps in its take.
  const pid_t encoder = kt::test::currentThreadId();
  std::thread stopper([&slots, encoder] {
    EXPECT_TRUE(kt::test::waitUntilBlocked(encoder));
    slots.stop();
  });
  PendingImage taken;
  EXPECT_FALSE(slots.take(&taken));
  stopper.join();
  slots.offer("A", 1, 1, gray(1, 1, 0).data(), 500, 500);
  EXPECT_EQ(slots.offeredTotal(), 0);
}

TEST(LiveHub, EncodesEachImageOnceForEveryViewer) {
  LiveHub hub(RunInfo{});
  ASSERT_TRUE(hub.start());
  hub.updateSensor("Supr000001", "SIM-A-000001", true, true);
  std::vector<std::shared_ptr<ClientQueue>> viewers;
  for (int i = 0; i < 16; ++i) {
    std::string snapshot;
    viewers.push_back(hub.subscribe(&snapshot));
    ASSERT_TRUE(viewers.back());
    EXPECT_NE(snapshot.find("\"sensor\":\"Supr000001\""), std::string::npos) << snapshot;
  }
  constexpr int kImages = 5;
  for (int i = 1; i <= kImages; ++i) {
    const auto pixels = gray(30, 40, static_cast<unsigned char>(i));
    hub.offerImage("Supr000001", 30, 40, pixels.data(), 500, 500);
    // One notice per image for every viewer, the same text for all.
    const StreamMessage first = next(*viewers[0]);
    ASSERT_TRUE(first.image);
    for (std::size_t v = 1; v < viewers.size(); ++v) {
      EXPECT_EQ(next(*viewers[v]).text, first.text);
    }
    EXPECT_NE(first.text->find("\"number\":" + std::to_string(i)), std::string::npos);
    // A flat gray image holds no print: its quality says so.
    EXPECT_NE(first.text->find("\"quality\":0,\"qualityFlags\":\"no-finger\""), std::string::npos)
        << *first.text;
  }
  const LiveHub::Counters counts = hub.counters();
  EXPECT_EQ(counts.offered, kImages);
  EXPECT_EQ(counts.encoded, kImages);
  EXPECT_EQ(counts.sent, kImages * 16);

  const std::shared_ptr<const Frame> latest = hub.latest("Supr000001");
  ASSERT_TRUE(latest);
  ktimg::GrayImage decoded;
  ASSERT_TRUE(ktimg::decodePng(latest->png.data(), latest->png.size(), 8192, &decoded).ok());
  EXPECT_EQ(decoded.pixels, gray(30, 40, kImages));
}

TEST(LiveHub, TellsViewersOfChangesAndOfTheEnd) {
  LiveHub hub(RunInfo{});
  ASSERT_TRUE(hub.start());
  std::string snapshot;
  const auto viewer = hub.subscribe(&snapshot);
  hub.updateSensor("Supr000001", "SIM-A-000001", true, true);
  EXPECT_EQ(next(*viewer).text->rfind("event: sensor\n", 0), 0u);
  hub.updateSensor("Supr000001", "SIM-A-000001", true, true);  // no change: no message
  hub.fingerChanged("Supr000001", true);
  EXPECT_NE(next(*viewer).text->find("\"finger\":true"), std::string::npos);
  hub.imageSaved("Supr000001", SavedCapture{"one.png", 120, 1, 2});
  SavedCapture file;
  EXPECT_TRUE(hub.savedFile("Supr000001", 1, &file));
  EXPECT_EQ(file.name, "one.png");
  EXPECT_EQ(file.size, 120u);
  EXPECT_FALSE(hub.savedFile("Supr000001", 2, &file));
  EXPECT_FALSE(hub.savedFile("Supr000001", 0, &file));
  EXPECT_NE(next(*viewer).text->find("\"saved\":1"), std::string::npos);
  hub.updateSensor("Supr000001", "SIM-A-000001", false, false);
  EXPECT_EQ(next(*viewer).text->rfind("event: unplug\n", 0), 0u);
  EXPECT_EQ(hub.scannerOf("Supr000001"), "");
  hub.end("a test");
  EXPECT_NE(next(*viewer).text->find("\"reason\":\"a test\""), std::string::npos);
  StreamMessage m;
  // Closed by end() itself: no wait for it.
  EXPECT_EQ(viewer->pop(steady_clock::now(), &m), ClientQueue::Take::Closed);
  // A viewer that comes after the end hears of it in its first message.
  const auto late = hub.subscribe(&snapshot);
  EXPECT_NE(snapshot.find("event: end\n"), std::string::npos);
}

// The encoder may announce a sensor's first image before the main thread
// hears of its plug; the sensor is still listed once plugged, and the run's
// end leaves no card capturing.
TEST(LiveHub, ListsASensorWhoseImageCameBeforeItsPlugAndStopsEveryCardAtTheEnd) {
  LiveHub hub(RunInfo{});
  ASSERT_TRUE(hub.start());
  std::string snapshot;
  const auto viewer = hub.subscribe(&snapshot);
  const auto pixels = gray(3, 2, 7);
  hub.offerImage("Supr000001", 3, 2, pixels.data(), 500, 500);
  EXPECT_TRUE(next(*viewer).image);
  hub.updateSensor("Supr000001", "SIM-A-000001", true, true);
  EXPECT_NE(next(*viewer).text->find("\"capturing\":true"), std::string::npos);
  for (const std::string& state : {hub.stateJson(), [&hub] {
                                     std::string later;
                                     hub.subscribe(&later);
                                     return later;
                                   }()}) {
    EXPECT_NE(state.find("\"sensor\":\"Supr000001\""), std::string::npos) << state;
    EXPECT_NE(state.find("\"width\":3"), std::string::npos) << state;
  }
  hub.end("a test");
  const std::string last = *next(*viewer).text;
  EXPECT_EQ(last.rfind("event: sensor\n", 0), 0u) << last;
  EXPECT_NE(last.find("\"capturing\":false"), std::string::npos) << last;
  EXPECT_NE(next(*viewer).text->find("event: end"), std::string::npos);
  EXPECT_NE(hub.stateJson().find("\"capturing\":false"), std::string::npos);
}

TEST(LiveHub, AStalledViewerHoldsUpNobody) {
  LiveHub hub(RunInfo{});
  ASSERT_TRUE(hub.start());
  std::string snapshot;
  const auto stalled = hub.subscribe(&snapshot);  // never read
  const auto reader = hub.subscribe(&snapshot);
  hub.updateSensor("Supr000001", "SIM-A-000001", true, true);
  next(*reader);
  const int changes = static_cast<int>(kViewerQueueLength) + 10;
  for (int i = 0; i < changes; ++i) hub.fingerChanged("Supr000001", i % 2 == 0);
  hub.fingerChanged("Supr000001", true);
  // The reader sees the last state within a card interval or so.
  while (next(*reader).text->find("\"finger\":true") == std::string::npos) {
  }
  // A flood of one sensor's changes leaves the stalled viewer one card, the newest.
  EXPECT_FALSE(stalled->overflowed());
  ASSERT_EQ(stalled->size(), 1u);
  EXPECT_NE(next(*stalled).text->find("\"finger\":true"), std::string::npos);
  // State of more sensors than its queue holds: it is cut off, and its
  // page starts again from a snapshot.
  for (int i = 0; i < changes; ++i) {
    hub.updateSensor("Supr" + std::to_string(100000 + i), "SIM", true, false);
    next(*reader);
  }
  EXPECT_TRUE(stalled->overflowed());
  EXPECT_EQ(stalled->size(), 0u);
}

TEST(LiveHub, RefusesViewersPastTheLimit) {
  LiveHub hub(RunInfo{});
  std::string snapshot;
  std::shared_ptr<ClientQueue> one;
  for (std::size_t i = 0; i < kMaxViewers; ++i) ASSERT_TRUE(one = hub.subscribe(&snapshot));
  EXPECT_FALSE(hub.subscribe(&snapshot));
  EXPECT_EQ(hub.viewers(), kMaxViewers);
  hub.unsubscribe(one);  // one leaves: the next gets its place
  EXPECT_TRUE(hub.subscribe(&snapshot));
}

TEST(LiveHub, SensorIdsThatAreNotUtf8StillMakeOneLineOfJson) {
  LiveHub hub(RunInfo{});
  std::string snapshot;
  const auto viewer = hub.subscribe(&snapshot);
  hub.updateSensor("Supr\xff\n1", "SIM\x80", true, false);
  const std::string text = *next(*viewer).text;
  EXPECT_EQ(text.find('\n', std::string("event: sensor\ndata: ").size()), text.size() - 2) << text;
}

}  // namespace
}  // namespace ktcap::live
