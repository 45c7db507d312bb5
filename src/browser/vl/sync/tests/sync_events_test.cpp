// The sync event registry: ids, typed raising, listeners leaving with their owner, raising from inside a
// listener, listeners that throw, owners made and destroyed by a listener, and listeners and their owners
// destroyed on one thread while another raises.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sync/sync_events.h"

namespace com::velmora::client::ui::sync {
namespace {

using ::com::velmora::sync::Sync_Status;

class Counting_Owner : public SyncEventOwner {
 public:
  explicit Counting_Owner(SyncEventHandler* handler) : SyncEventOwner(handler) {
    listen<EventType::bookmarks_changed>([this] { ++bookmarks; });
    listen<EventType::identities_changed>([this] { ++identities; });
    listen<EventType::sync_status>([this](Sync_Status s) { last_status = s; });
  }
  int bookmarks = 0;
  int identities = 0;
  Sync_Status last_status = Sync_Status::syncing;
};

TEST(SyncEvents, IdsStartAtOneAndAreNeverGivenAgain) {
  SyncEventHandler handler;
  Listener<EventType::bookmarks_changed> first([] {});
  handler.add_event(first);
  EXPECT_EQ(first.id, 1);
  {
    Listener<EventType::bookmarks_changed> second([] {});
    handler.add_event(second);
    EXPECT_EQ(second.id, 2);
  }
  Listener<EventType::config_changed> third([] {});
  handler.add_event(third);
  EXPECT_EQ(third.id, 3);
  EXPECT_EQ(handler.size(), 2u);
}

TEST(SyncEvents, ARaiseReachesTheListenersOfItsTypeOnly) {
  SyncEventHandler handler;
  int bookmarks = 0, identities = 0;
  Listener<EventType::bookmarks_changed> a([&] { ++bookmarks; });
  Listener<EventType::bookmarks_changed> b([&] { ++bookmarks; });
  Listener<EventType::identities_changed> c([&] { ++identities; });
  handler.add_event(a);
  handler.add_event(b);
  handler.add_event(c);
  handler.raise<EventType::bookmarks_changed>();
  EXPECT_EQ(bookmarks, 2);
  EXPECT_EQ(identities, 0);

  // Types without listener classes, and a type nobody registered for, are raised to nobody.
  handler.raise<EventType::addons_changed>();
  handler.raise<EventType::items_over_limit>(Items_Over_Limit{});
  handler.raise<EventType::local_items_moved>();
  EXPECT_EQ(bookmarks, 2);
}

TEST(SyncEvents, ListenersLeaveWithTheirOwner) {
  SyncEventHandler handler;
  auto owner = std::make_unique<Counting_Owner>(&handler);
  handler.raise<EventType::bookmarks_changed>();
  handler.raise<EventType::sync_status>(Sync_Status::idle);
  EXPECT_EQ(owner->bookmarks, 1);
  EXPECT_EQ(owner->last_status, Sync_Status::idle);
  EXPECT_EQ(handler.size(), 3u);

  owner.reset();
  EXPECT_EQ(handler.size(), 0u);
  // Nobody is left to call (ASan would see a call into the destroyed owner).
  handler.raise<EventType::bookmarks_changed>();
  handler.raise<EventType::identities_changed>();
  handler.raise<EventType::sync_status>(Sync_Status::syncing);
}

TEST(SyncEvents, EveryListenerGetsItsOwnCopyOfWhatIsHandedOver) {
  SyncEventHandler handler;
  std::vector<std::string> texts;
  auto keep = [&](bool, std::string&& text, PayloadPtr) { texts.push_back(std::move(text)); };
  Listener<EventType::file_download_result> a(keep), b(keep);
  handler.add_event(a);
  handler.add_event(b);
  handler.raise<EventType::file_download_result>(true, std::string("file body"), PayloadPtr{});
  EXPECT_EQ(texts, (std::vector<std::string>{"file body", "file body"}));
}

TEST(SyncEvents, AListenerMayRaiseAnotherEvent) {
  SyncEventHandler handler;
  int cleared = 0;
  Listener<EventType::collisions_cleared> onCleared([&] { ++cleared; });
  Listener<EventType::sync_status> onStatus([&](Sync_Status) { handler.raise<EventType::collisions_cleared>(); });
  handler.add_event(onCleared);
  handler.add_event(onStatus);
  handler.raise<EventType::sync_status>(Sync_Status::idle);
  EXPECT_EQ(cleared, 1);
  // The lock is free again for another thread.
  std::thread other([&] { handler.raise<EventType::collisions_cleared>(); });
  other.join();
  EXPECT_EQ(cleared, 2);
}

// A listener that makes one owner and destroys another, as a sign-in's listener replaces the objects of the
// last account: the raise ends, the destroyed owner is never called again and the new one hears the next raise.
TEST(SyncEvents, OwnersMadeAndDestroyedByAListenerTakeEffectAfterItsRaise) {
  SyncEventHandler handler;
  auto old_owner = std::make_unique<Counting_Owner>(&handler);
  std::unique_ptr<Counting_Owner> new_owner;
  Counting_Owner* gone = old_owner.get();
  int replaced = 0;
  Listener<EventType::bookmarks_changed> replacing([&] {
    if (replaced++ > 0) return;
    new_owner = std::make_unique<Counting_Owner>(&handler);
    old_owner.reset();
    EXPECT_EQ(handler.size(), 4u);  // this listener and the new owner's three
  });
  handler.add_event(replacing);
  std::thread raiser([&] {
    handler.raise<EventType::bookmarks_changed>();
    handler.raise<EventType::bookmarks_changed>();
  });
  auto done = std::async(std::launch::async, [&] { raiser.join(); });
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the raise never ended";
    std::_Exit(1);  // the raiser waits for a lock its own thread holds
  }
  ASSERT_TRUE(new_owner);
  EXPECT_EQ(new_owner->bookmarks, 1);  // the second raise only
  EXPECT_NE(new_owner.get(), gone);
  EXPECT_EQ(handler.size(), 4u);
  // A thread that never raised registers and leaves at once again: the lock was given back.
  { Counting_Owner passing(&handler); }
  EXPECT_EQ(handler.size(), 4u);
}

TEST(SyncEvents, AThrowingListenerDoesNotStopTheOthers) {
  SyncEventHandler handler;
  int called = 0;
  Listener<EventType::auth_token_used> throwing([&](const std::string&) {
    ++called;
    throw std::runtime_error("listener failure");
  });
  Listener<EventType::auth_token_used> plain([&](const std::string&) { ++called; });
  handler.add_event(throwing);
  handler.add_event(plain);
  handler.raise<EventType::auth_token_used>(std::string("token-id"));
  EXPECT_EQ(called, 2);
  handler.raise<EventType::auth_token_used>(std::string("token-id"));
  EXPECT_EQ(called, 4);
}

// A listener destroyed while another thread raises its type leaves before its callback goes: the raising
// thread never calls a destroyed callback.
TEST(SyncEvents, ListenersDestroyedDuringRaisesAreNeverCalledAfterwards) {
  SyncEventHandler handler;
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::thread raiser([&] {
    while (!stop) handler.raise<EventType::contacts_changed>();
  });
  for (int i = 0; i < 2000; ++i) {
    auto text = std::make_shared<std::string>("alive");
    auto listener = std::make_unique<Listener<EventType::contacts_changed>>([text, &calls] {
      if (*text == "alive") ++calls;
    });
    handler.add_event(*listener);
    listener.reset();
  }
  stop = true;
  raiser.join();
  EXPECT_EQ(handler.size(), 0u);
}

// An owner whose listener uses its own members, destroyed while another thread is inside that listener:
// its destruction waits for the raise, so the listener never runs on an owner whose members are gone.
TEST(SyncEvents, AnOwnerDestroyedDuringARaiseWaitsForItsListener) {
  // Says when the owner's members are destroyed.
  struct Member {
    std::atomic<bool>& gone;
    ~Member() { gone = true; }
  };
  class Recording_Owner : public SyncEventOwner {
   public:
    Recording_Owner(SyncEventHandler* handler, std::atomic<bool>& entered, std::atomic<bool>& gone,
                    std::atomic<bool>& ran_on_gone)
        : SyncEventOwner(handler), member{gone} {
      listen<EventType::contacts_changed>([&entered, &gone, &ran_on_gone] {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ran_on_gone = gone.load();  // where a real listener would use `member`
      });
    }
    ~Recording_Owner() override { stop_listening(); }
    Member member;
  };
  SyncEventHandler handler;
  std::atomic<bool> entered{false}, gone{false}, ran_on_gone{false};
  auto owner = std::make_unique<Recording_Owner>(&handler, entered, gone, ran_on_gone);
  std::thread raiser([&] { handler.raise<EventType::contacts_changed>(); });
  while (!entered) std::this_thread::yield();
  owner.reset();
  raiser.join();
  EXPECT_FALSE(ran_on_gone) << "the listener ran on after the owner's members were destroyed";
  EXPECT_EQ(handler.size(), 0u);
}

}  // namespace
}  // namespace com::velmora::client::ui::sync
