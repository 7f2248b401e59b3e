#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "service/KtCaptureSupremaTesting.h"
#include "testing/TestEnv.h"
#include "testing/Threads.h"

namespace kt {
namespace {

TEST(SensorId, IsThePrefixAndTheLastSixCharactersOfTheScannerId) {
  struct Case {
    const char* scannerId;
    const char* sensorId;
  } cases[] = {
      {"ABCDEFGHIJ", "SuprEFGHIJ"},                                // 10: characters 5 to 10
      {"123456", "Supr123456"},                                    // exactly 6
      {"XYZ", "SuprXYZ"},                                          // shorter: all of it
      {"", "Supr"},                                                // empty
      {"SFR300-000000000000000000000000000000001", "Supr000001"},  // 39
  };
  for (const Case& c : cases) {
    char sensorId[kSensorIdBufferSize];
    makeSensorId(c.scannerId, sensorId);
    EXPECT_STREQ(sensorId, c.sensorId) << c.scannerId;
  }
}

class Registry : public ::testing::Test {
 protected:
  std::unique_ptr<KtCaptureSuprema> owned{KtCaptureSuprema::create()};
  KtCaptureSuprema& service = *owned;

  // True when the service lock is free (taken and released again).
  bool lockIsFree() {
    Mutex& mutex = KtCaptureSupremaTesting::serviceMutex(service);
    if (!mutex.tryLock()) return false;
    mutex.unlock();
    return true;
  }
};

TEST_F(Registry, EmptyRegistryFindsNothingAndLeavesTheLockFree) {
  for (const char* id : {"Supr", "Supr000001", "", "anything"}) {
    EXPECT_EQ(KtCaptureSupremaTesting::findSensor(service, id), nullptr);
    EXPECT_TRUE(lockIsFree());
  }
  EXPECT_EQ(KtCaptureSupremaTesting::findSensor(service, nullptr), nullptr);
  EXPECT_TRUE(lockIsFree());
}

TEST_F(Registry, MatchesExactlyAndFindsTheNewestOfDuplicates) {
  int a = 1, b = 2;
  ASSERT_TRUE(KtCaptureSupremaTesting::insertSensor(service, &a, "FIRST-ABC123"));
  ASSERT_TRUE(
      KtCaptureSupremaTesting::insertSensor(service, &b, "OTHER-ABC123"));  // same sensor ID
  KtSensorSuprema* found = KtCaptureSupremaTesting::findSensor(service, "SuprABC123");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->scannerHandleForTesting(), &b);
  const char* scannerId = nullptr;
  EXPECT_EQ(found->getScannerId(&scannerId), CAP_OK);
  EXPECT_STREQ(scannerId, "OTHER-ABC123");
  KtCaptureSupremaTesting::releaseSensor(service);
  for (const char* near : {"suprABC123", "SuprAbc123", "SuprABC1234", "SuprABC12", "Supr"}) {
    EXPECT_EQ(KtCaptureSupremaTesting::findSensor(service, near), nullptr) << near;
    EXPECT_TRUE(lockIsFree());
  }
}

TEST_F(Registry, AFoundSensorHoldsTheLockUntilReleased) {
  int handle = 1;
  ASSERT_TRUE(KtCaptureSupremaTesting::insertSensor(service, &handle, "SCANNER-000001"));
  ASSERT_NE(KtCaptureSupremaTesting::findSensor(service, "Supr000001"), nullptr);
  std::atomic<bool> otherFound{false};
  std::atomic<pid_t> otherThread{0};
  std::thread other([&] {
    otherThread = test::currentThreadId();
    // Blocks in the lookup until the first one releases.
    if (KtCaptureSupremaTesting::findSensor(service, "Supr000001") != nullptr) {
      otherFound = true;
      KtCaptureSupremaTesting::releaseSensor(service);
    }
  });
  // The other thread has reached the lookup and sleeps in it.
  ASSERT_TRUE(test::waitUntil([&] { return otherThread.load() != 0; }));
  ASSERT_TRUE(test::waitUntilBlocked(otherThread));
  EXPECT_FALSE(otherFound);
  KtCaptureSupremaTesting::releaseSensor(service);
  other.join();
  EXPECT_TRUE(otherFound);
}

TEST_F(Registry, RoutedOperationsAnswerByRegistryContents) {
  int handle = 1;
  const char* untouched = "untouched";
  const char* out = untouched;
  EXPECT_EQ(service.getScannerId("Supr000001", &out), CAP_ERR_NO_SUCH_SENSOR);
  EXPECT_EQ(out, untouched);
  ASSERT_TRUE(KtCaptureSupremaTesting::insertSensor(service, &handle, "SCANNER-000001"));
  EXPECT_EQ(service.getScannerId("Supr000001", &out), CAP_OK);
  EXPECT_STREQ(out, "SCANNER-000001");
  const char* again = nullptr;
  EXPECT_EQ(service.getScannerId("Supr000001", &again), CAP_OK);
  EXPECT_EQ(again, out);  // the same string on every call
  EXPECT_EQ(service.stopCapture("Supr000001"), CAP_ERR_NOT_CAPTURING);
  // Bad host input outside the contract: no crash, nothing touched.
  EXPECT_EQ(service.getScannerId("Supr000001", nullptr), CAP_ERR_NO_SUCH_SENSOR);
  EXPECT_EQ(service.stopCapture(nullptr), CAP_ERR_NO_SUCH_SENSOR);
  EXPECT_EQ(service.unsupportedOp14(nullptr, 3), CAP_ERR_NO_SUCH_SENSOR);
  EXPECT_TRUE(lockIsFree());
}

// Every unsupported operation, slots 7 to 21, with arguments of every kind:
// CAP_ERR_NOT_SUPPORTED for a listed sensor, CAP_ERR_NO_SUCH_SENSOR for
// another ID, the lock free afterwards.
TEST_F(Registry, EveryUnsupportedOperationIsDeclinedForAListedSensor) {
  using Op = std::function<std::int32_t(KtCaptureBase&, const char*)>;
  const struct {
    int slot;
    Op op;
  } cases[] = {
      {7, [](KtCaptureBase& c, const char* id) { return c.unsupportedOp07(id); }},
      {8, [](KtCaptureBase& c, const char* id) { return c.unsupportedOp08(id, 0xFF); }},
      {9, [](KtCaptureBase& c, const char* id) { return c.unsupportedOp09(id, -1); }},
      {10, [](KtCaptureBase& c, const char* id) { return c.unsupportedOp10(id, 0); }},
      {11, [](KtCaptureBase& c, const char* id) { return c.unsupportedOp11(id, 0); }},
      {12, [](KtCaptureBase& c, const char* id) { return c.unsupportedOp12(id, 1); }},
      {13, [](KtCaptureBase& c, const char* id) { return c.unsupportedOp13(id, INTPTR_MAX); }},
      {14, [](KtCaptureBase& c, const char* id) { return c.unsupportedOp14(id, INT32_MIN); }},
      {15, [](KtCaptureBase& c, const char* id) { return c.unsupportedOp15(id, 42); }},
      {16, [](KtCaptureBase& c, const char* id) { return c.unsupportedOp16(id, -1); }},
      {17, [](KtCaptureBase& c, const char* id) { return c.unsupportedOp17(id, INTPTR_MIN); }},
      {18, [](KtCaptureBase& c, const char* id) { return c.unsupportedOp18(id, 7); }},
      {19, [](KtCaptureBase& c, const char* id) { return c.unsupportedOp19(id, 0); }},
      {20, [](KtCaptureBase& c, const char* id) { return c.unsupportedOp20(id, 1, 2); }},
      {21, [](KtCaptureBase& c, const char* id) { return c.unsupportedOp21(id, -1, 0); }},
  };
  int handle = 1;
  ASSERT_TRUE(KtCaptureSupremaTesting::insertSensor(service, &handle, "SCANNER-000001"));
  KtCaptureBase& cap = service;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    EXPECT_EQ(c.op(cap, "Supr000001"), CAP_ERR_NOT_SUPPORTED);
    EXPECT_EQ(c.op(cap, "Supr000002"), CAP_ERR_NO_SUCH_SENSOR);
    EXPECT_TRUE(lockIsFree());
  }
}

}  // namespace
}  // namespace kt
