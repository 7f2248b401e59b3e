#include <gtest/gtest.h>

#include <atomic>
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
  KtCaptureSuprema service;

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
  EXPECT_EQ(service.unsupportedOp07("Supr000001"), CAP_ERR_NOT_SUPPORTED);
  EXPECT_EQ(service.unsupportedOp20("Supr000001", 1, 2), CAP_ERR_NOT_SUPPORTED);
  EXPECT_EQ(service.unsupportedOp21("Supr000001", -1, 0), CAP_ERR_NOT_SUPPORTED);
  EXPECT_EQ(service.stopCapture("Supr000001"), CAP_ERR_NOT_CAPTURING);
  // Bad host input outside the contract: no crash, nothing touched.
  EXPECT_EQ(service.getScannerId("Supr000001", nullptr), CAP_ERR_NO_SUCH_SENSOR);
  EXPECT_EQ(service.stopCapture(nullptr), CAP_ERR_NO_SUCH_SENSOR);
  EXPECT_EQ(service.unsupportedOp14(nullptr, 3), CAP_ERR_NO_SUCH_SENSOR);
  EXPECT_TRUE(lockIsFree());
}

}  // namespace
}  // namespace kt
