#pragma once
// The server-sent-events hub behind GET /api/events, independent of the WebSocket Hub. One
// dispatch loop owns the set of connected clients and hands each broadcast event to every
// client's queue (capacity 100) without waiting; a client whose queue is full misses that
// event (warning "SSE client buffer full").
//
// Owned by the service container. Thread-safety: every public method may be called from any
// thread. The client set is touched
// only by the loop; joining and leaving are hand-offs that Subscribe/Unsubscribe wait on until
// the loop has carried them out (the client is in the set, or removed and closed). `mu_` guards
// the pending hand-offs, the broadcast queue and the stop/ended flags; it is never held while
// a client queue is written to or closed.
//
// At Stop the loop ends and closes every client's queue. From then on Subscribe and
// Unsubscribe return without waiting: Subscribe hands back an already closed client (its
// stream ends at once) and Unsubscribe does nothing. This also holds when the loop never ran.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>

#include "platform/json/json.h"
#include "service/hub_loop.h"
#include "service/ws_hub.h"  // BoundedQueue

namespace corvanta {
class Context;
namespace log {
class Logger;
}
namespace http {
class StreamWriter;
}
}  // namespace corvanta

namespace corvanta::service {

struct SSEEvent {
  std::string Type;                           // the name on the "event:" line
  std::shared_ptr<const json::Json> Payload;  // the "data:" line(s); null pointer: JSON null
};

// {"type": ..., "payload": ...}
json::Json toJSON(const SSEEvent& ev);

// The wire form of one event: "event:<name>\n", "data:<payload>\n" (one line per line feed of
// a plain value), "\n". Objects, arrays and records go out as compact JSON; strings, numbers,
// booleans and null as their plain text.
std::string formatSSE(std::string_view name, const json::Json& data);
std::string formatSSE(const SSEEvent& ev);
// The first event on every stream: event:connected / data:{"status":"ok"}.
std::string connectedSSE();

// Response headers of an event stream.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kSSEHeaders{{
    {"Content-Type", "text/event-stream"},
    {"Cache-Control", "no-cache"},
    {"Connection", "keep-alive"},
    {"X-Accel-Buffering", "no"},
}};

// One connected client. `Ch` is read by its stream and closed only by the hub.
struct ClientChannel {
  static constexpr size_t kCapacity = 100;
  BoundedQueue<SSEEvent> Ch{kCapacity};
};

class SSEHub {
 public:
  static constexpr size_t kBroadcastCapacity = 256;

  explicit SSEHub(log::Logger& log);
  ~SSEHub();  // Stop, then waits for a loop started with Start
  SSEHub(const SSEHub&) = delete;
  SSEHub& operator=(const SSEHub&) = delete;

  // Registers a new client with the loop and returns it once the loop has added it.
  std::shared_ptr<ClientChannel> Subscribe();
  // Has the loop remove the client and close its queue, and returns when that is done. A null
  // client, or one not in the set, is ignored.
  void Unsubscribe(const std::shared_ptr<ClientChannel>& client);
  // Queues an event for every client without waiting; false when the broadcast queue is full
  // or the hub has stopped (the event is dropped).
  bool Broadcast(std::string type, json::Json payload);

  // The dispatch loop; returns after Stop. Runs on one thread at a time.
  void Run();
  // Runs the loop on a thread owned by the hub (joined by Stop). No-op after Stop or when
  // already started.
  void Start();
  // Idempotent.
  void Stop();

 private:
  // One join or leave waiting for the loop.
  struct Handoff {
    std::shared_ptr<ClientChannel> client;
    bool done = false;  // guarded by mu_
  };

  void distribute(const SSEEvent& ev);
  // Hands `h` to the loop through `queue` and waits until it is carried out or the loop ended.
  void handOff(std::unique_lock<std::mutex>& lk, std::deque<std::shared_ptr<Handoff>>& queue,
               const std::shared_ptr<Handoff>& h);
  // Marks the loop as ended and releases every waiting hand-off; `mu_` held.
  void endLocked();

  log::Logger& log_;

  std::mutex mu_;
  std::condition_variable loopCv_;     // wakes the loop
  std::condition_variable handoffCv_;  // wakes Subscribe/Unsubscribe waiting for the loop
  std::deque<SSEEvent> broadcast_;     // guarded by mu_; at most kBroadcastCapacity
  std::deque<std::shared_ptr<Handoff>> register_;    // guarded by mu_; not yet taken
  std::deque<std::shared_ptr<Handoff>> unregister_;  // guarded by mu_; not yet taken
  bool stop_ = false;     // guarded by mu_; the one-shot stop signal
  bool running_ = false;  // guarded by mu_; a Run is inside its loop
  bool ended_ = false;    // guarded by mu_; no loop will take hand-offs any more

  std::unordered_set<std::shared_ptr<ClientChannel>> clients_;  // the loop's alone

  HubLoop loop_;  // declared last: joined before the state its loop reads goes
};

// Serves one event stream for the hub (the response headers are already written): subscribes,
// writes the "connected" event, then every event of the client's queue, each written (and so
// flushed) on its own. Ends when `ctx` is done, the queue is closed (hub stopped) or a write
// fails; unsubscribes on the way out.
void pumpSSE(const Context& ctx, http::StreamWriter& out, SSEHub& hub);

// The same without a thread: subscribes, detaches the stream (StreamWriter::detach), writes
// the "connected" event and has the hub's loop write each later event, then returns at once;
// the client leaves the hub when the stream ends, and the stream ends when the hub stops. A
// client whose backlog is full misses events as a full queue does. False (nothing subscribed)
// when the stream cannot detach; the caller then runs pumpSSE. `hub` must outlive the stream.
bool attachSSE(const std::shared_ptr<http::StreamWriter>& out, SSEHub& hub);

}  // namespace corvanta::service
