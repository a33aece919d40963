#include "service/sse_hub.h"

#include <nlohmann/json.hpp>

#include "platform/context.h"
#include "platform/http/ctx.h"
#include "platform/log/logger.h"

namespace corvanta::service {

// ---- wire format ----

namespace {

// A line break inside a field would end the field early (and start a forged one), so the
// event name carries them as two visible characters.
void appendEscapedName(std::string& out, std::string_view name) {
  for (char c : name) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
}

// Plain values keep their line feeds as continued "data:" lines; a bare carriage return would
// also end the line for the client, so it is written as two visible characters.
void appendPlainData(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\n') out += "\ndata:";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
}

}  // namespace

json::Json toJSON(const SSEEvent& ev) {
  json::Json j = json::Json::object();
  j["type"] = ev.Type;
  j["payload"] = ev.Payload ? *ev.Payload : json::Json();
  return j;
}

std::string formatSSE(std::string_view name, const json::Json& data) {
  std::string out = "event:";
  appendEscapedName(out, name);
  out += "\ndata:";
  if (data.is_object() || data.is_array()) out += json::dump(data);
  else if (data.is_string()) appendPlainData(out, data.get_ref<const std::string&>());
  else appendPlainData(out, json::dump(data));
  out += "\n\n";
  return out;
}

std::string formatSSE(const SSEEvent& ev) {
  static const json::Json null;
  return formatSSE(ev.Type, ev.Payload ? *ev.Payload : null);
}

std::string connectedSSE() { return formatSSE("connected", json::Json{{"status", "ok"}}); }

// ---- hub ----

SSEHub::SSEHub(log::Logger& log) : log_(log) {}

SSEHub::~SSEHub() { Stop(); }

std::shared_ptr<ClientChannel> SSEHub::Subscribe() {
  auto h = std::make_shared<Handoff>(Handoff{std::make_shared<ClientChannel>()});
  std::unique_lock lk(mu_);
  if (stop_ || ended_) {
    h->client->Ch.close();
    return h->client;
  }
  handOff(lk, register_, h);
  // A join the loop never took was closed by endLocked, so the client is in the set or closed.
  return h->client;
}

void SSEHub::Unsubscribe(const std::shared_ptr<ClientChannel>& client) {
  if (!client) return;
  std::unique_lock lk(mu_);
  // Once stopping, the loop closes every client itself; nothing to wait for.
  if (stop_ || ended_) return;
  handOff(lk, unregister_, std::make_shared<Handoff>(Handoff{client}));
}

void SSEHub::handOff(std::unique_lock<std::mutex>& lk, std::deque<std::shared_ptr<Handoff>>& queue,
                     const std::shared_ptr<Handoff>& h) {
  queue.push_back(h);
  loopCv_.notify_one();
  handoffCv_.wait(lk, [&] { return h->done || ended_; });
}

bool SSEHub::Broadcast(std::string type, json::Json payload) {
  SSEEvent ev{std::move(type), std::make_shared<const json::Json>(std::move(payload))};
  {
    std::lock_guard lk(mu_);
    if (stop_ || broadcast_.size() >= kBroadcastCapacity) return false;
    broadcast_.push_back(std::move(ev));
  }
  loopCv_.notify_one();
  return true;
}

void SSEHub::Run() {
  std::unique_lock lk(mu_);
  if (stop_ || running_) return;
  running_ = true;
  for (;;) {
    loopCv_.wait(lk, [&] { return stop_ || !broadcast_.empty() || !register_.empty() || !unregister_.empty(); });
    if (stop_) break;
    if (!unregister_.empty()) {
      auto h = std::move(unregister_.front());
      unregister_.pop_front();
      lk.unlock();
      if (clients_.erase(h->client) > 0) {
        h->client->Ch.close();
        log_.debug("SSE client disconnected", {{"total", clients_.size()}});
      }
      lk.lock();
      h->done = true;
      handoffCv_.notify_all();
    } else if (!register_.empty()) {
      auto h = std::move(register_.front());
      register_.pop_front();
      lk.unlock();
      clients_.insert(h->client);
      log_.debug("SSE client connected", {{"total", clients_.size()}});
      lk.lock();
      h->done = true;
      handoffCv_.notify_all();
    } else {
      SSEEvent ev = std::move(broadcast_.front());
      broadcast_.pop_front();
      lk.unlock();
      distribute(ev);
      lk.lock();
    }
  }
  // Close the set first, so whoever is released by the end finds its client closed.
  lk.unlock();
  for (auto& client : clients_) client->Ch.close();
  clients_.clear();
  lk.lock();
  running_ = false;
  endLocked();
  lk.unlock();
  handoffCv_.notify_all();
}

void SSEHub::endLocked() {
  ended_ = true;
  for (auto& h : register_) h->client->Ch.close();
  register_.clear();
  unregister_.clear();
  broadcast_.clear();
}

void SSEHub::distribute(const SSEEvent& ev) {
  std::string text;
  try {
    text = json::dump(toJSON(ev));
  } catch (const std::exception& e) {
    log_.error("failed to marshal SSE event", {{"error", e.what()}});
    return;
  }
  for (auto& client : clients_) {
    if (!client->Ch.tryPush(ev)) log_.warn("SSE client buffer full", {{"event", text}});
  }
}

void SSEHub::Start() {
  loop_.start(
      [this] {
        std::lock_guard state(mu_);
        return stop_;
      },
      [this] { Run(); });
}

void SSEHub::Stop() {
  {
    std::lock_guard lk(mu_);
    if (!stop_) {
      stop_ = true;
      // Without a running loop nobody else would release the waiting hand-offs.
      if (!running_) endLocked();
    }
  }
  loopCv_.notify_all();
  handoffCv_.notify_all();
  loop_.join();
}

// ---- stream pump ----

void pumpSSE(const Context& ctx, http::StreamWriter& out, SSEHub& hub) {
  auto client = hub.Subscribe();
  struct Leave {
    SSEHub& hub;
    const std::shared_ptr<ClientChannel>& client;
    ~Leave() { hub.Unsubscribe(client); }
  } leave{hub, client};

  if (!out.write(connectedSSE())) return;

  std::stop_source wake;
  CancelHook hook(ctx, [wake]() mutable { wake.request_stop(); });
  for (;;) {
    SSEEvent ev;
    auto got = client->Ch.pop(ev, wake.get_token(), ctx.deadline());
    if (got == BoundedQueue<SSEEvent>::Wait::Item) {
      // A failed write means the client has gone; its context ends too, but there is no
      // reason to wait for that.
      if (!out.write(formatSSE(ev))) return;
      continue;
    }
    if (got != BoundedQueue<SSEEvent>::Wait::Timeout || ctx.cancelled()) return;
  }
}

bool attachSSE(const std::shared_ptr<http::StreamWriter>& out, SSEHub& hub) {
  auto client = hub.Subscribe();
  if (!out->detach([&hub, client] { hub.Unsubscribe(client); })) {
    hub.Unsubscribe(client);
    return false;
  }
  out->write(connectedSSE());
  // The sink holds the stream and the stream's close hook holds the client; closing the
  // client's queue (on leaving or at hub stop) drops the sink and so ends that cycle.
  client->Ch.setSink([out](const SSEEvent& ev) { return out->write(formatSSE(ev)); }, [out] { out->end(); });
  return true;
}

}  // namespace corvanta::service
