/*
 * Serves recorded messages to WebSocket clients while they are being written. start() launches one
 * server thread; after that, write() posts a copy of each message to that thread's io_service,
 * where deliver() frames it for each matching subscription. Clients and their subscriptions live
 * on the server thread alone and need no lock; two atomic counters and a flag under a mutex cross
 * between the threads. The channels have no lock either, so they must all be added before start().
 */
#include "live_stream.h"

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "printing.h"

namespace velmo_cli {

namespace {

using Json = nlohmann::json;
using WsServer = websocketpp::server<websocketpp::config::asio>;
using Handle = websocketpp::connection_hdl;

const char* const kSubprotocol = "foxglove.websocket.v1";
// What a client may send: subscriptions, not data.
constexpr size_t kMaxClientMessage = 1u << 16;
// Messages handed to the server thread and not yet queued for their clients.
constexpr uint64_t kMaxHandedOver = 64u << 20;
// Clients served at once; each may hold up to the queue limit.
constexpr size_t kMaxClients = 32;

struct Channel {
    std::string topic, schemaName, schema;
};

// A client's subscriptions: its subscription id per id, the channel it names.
using Subscriptions = std::map<uint32_t, int>;

std::string status(const std::string& message) {
    return Json{{"op", "status"}, {"level", 2}, {"message", message}}.dump();
}

// The binary message-data frame: opcode 1, subscription id, receive time, payload.
std::string messageData(uint32_t subscription, uint64_t time, const std::string& payload) {
    // The header is 1 + 4 + 8 = 13 bytes, and its integers go out lowest byte first whatever the
    // host's order: subscription 258 (0x102) becomes 02 01 00 00.
    std::string frame(13 + payload.size(), '\0');
    frame[0] = 1;
    for (int i = 0; i < 4; ++i) frame[1 + i] = static_cast<char>((subscription >> (8 * i)) & 0xff);
    for (int i = 0; i < 8; ++i) frame[5 + i] = static_cast<char>((time >> (8 * i)) & 0xff);
    std::copy(payload.begin(), payload.end(), frame.begin() + 13);
    return frame;
}

}  // namespace

std::pair<std::string, std::string> liveAddress(const std::string& address) {
    // Splitting at the last colon keeps a bracketed IPv6 host whole: "[::1]:8765" gives "[::1]"
    // and "8765", and the brackets come off below. Without a colon the whole text is the port.
    const size_t colon = address.rfind(':');
    std::string host = colon == std::string::npos ? "127.0.0.1" : address.substr(0, colon);
    const std::string port = colon == std::string::npos ? address : address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // At most five digits, so std::stoul below cannot overflow; 99999 gets that far and is then
    // refused by the range check.
    const bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    if (host.empty() || !digits || std::stoul(port) > 65535)
        throw velmo_tools::UsageError("--foxglove: \"" + address + "\" is not [HOST:]PORT (a port 0 to 65535)");
    return {host, port};
}

struct LiveStream::Server {
    explicit Server(uint64_t limit) : queueBytes(limit) {}

    WsServer ws;
    std::thread thread;
    std::future<void> ended;
    std::vector<Channel> channels;
    uint64_t queueBytes;
    std::atomic<uint64_t> handedOver{0}, dropped{0};
    // Only the server thread touches the clients.
    std::map<Handle, Subscriptions, std::owner_less<Handle>> clients;
    std::mutex mutex;
    std::condition_variable subscribed;
    // Set by the first subscription and not cleared when a client leaves, so waitForSubscriber()
    // does not wait anew.
    bool anySubscription = false;

    void send(Handle h, const std::string& text) {
        websocketpp::lib::error_code ec;  // a connection closing meanwhile is no error of the stream
        ws.send(h, text, websocketpp::frame::opcode::text, ec);
    }

    bool validate(Handle h) {
        WsServer::connection_ptr c = ws.get_con_from_hdl(h);
        // Handshakes still under way are in clients too, so a burst of connections cannot pass the
        // limit: with 32 entries the next one gets a 503.
        if (clients.size() >= kMaxClients) {
            c->set_status(websocketpp::http::status_code::service_unavailable);
            return false;
        }
        for (const std::string& p : c->get_requested_subprotocols())
            if (p == kSubprotocol) {
                c->select_subprotocol(kSubprotocol);
                clients[h];  // counted from here, served from open()
                return true;
            }
        return false;
    }

    void open(Handle h) {
        send(h, Json{{"op", "serverInfo"},
                     {"name", "velmo " VELMO_VERSION},
                     {"capabilities", Json::array()},
                     {"supportedEncodings", Json::array()},
                     {"metadata", Json::object()},
                     {"sessionId", std::to_string(std::chrono::system_clock::now().time_since_epoch().count())}}
                    .dump());
        Json advertised = Json::array();
        for (size_t id = 0; id < channels.size(); ++id)
            advertised.push_back({{"id", id},
                                  {"topic", channels[id].topic},
                                  {"encoding", "json"},
                                  {"schemaName", channels[id].schemaName},
                                  {"schema", channels[id].schema},
                                  {"schemaEncoding", "jsonschema"}});
        send(h, Json{{"op", "advertise"}, {"channels", advertised}}.dump());
    }

    void subscribe(Handle h, Subscriptions& mine, const Json& list) {
        for (const Json& s : list) {
            if (!s.is_object() || !s.contains("id") || !s["id"].is_number_unsigned() || !s.contains("channelId") ||
                !s["channelId"].is_number_unsigned()) {
                send(h, status("subscribe: each subscription needs an id and a channelId"));
                continue;
            }
            // Read as 64 bits so that the range checks come before the narrowing; 4294967297 would
            // otherwise pass as 1.
            const uint64_t id = s["id"], channel = s["channelId"];
            if (channel >= channels.size())
                send(h, status("subscribe: no channel " + std::to_string(channel)));
            else if (id > UINT32_MAX || mine.count(static_cast<uint32_t>(id)))
                send(h, status("subscribe: subscription id " + std::to_string(id) + " is in use or too large"));
            else {
                mine[static_cast<uint32_t>(id)] = static_cast<int>(channel);
                // The flag changes under the mutex the waiter holds while testing it, so the
                // notification cannot fall between its test and its wait.
                std::lock_guard<std::mutex> lock(mutex);
                anySubscription = true;
                subscribed.notify_all();
            }
        }
    }

    void receive(Handle h, WsServer::message_ptr message) {
        auto client = clients.find(h);
        if (client == clients.end()) return;
        if (message->get_opcode() != websocketpp::frame::opcode::text)
            return send(h, status("binary messages are not accepted (no client publishing)"));
        const Json op = Json::parse(message->get_payload(), nullptr, false);
        if (op.is_discarded() || !op.is_object() || !op.contains("op") || !op["op"].is_string())
            return send(h, status("not a JSON object with an op"));
        if (op["op"] == "subscribe" && op.contains("subscriptions") && op["subscriptions"].is_array())
            return subscribe(h, client->second, op["subscriptions"]);
        if (op["op"] == "unsubscribe" && op.contains("subscriptionIds") && op["subscriptionIds"].is_array()) {
            for (const Json& id : op["subscriptionIds"])
                if (id.is_number_unsigned() && id.get<uint64_t>() <= UINT32_MAX)
                    client->second.erase(id.get<uint32_t>());
            return;
        }
        send(h, status("unsupported op " + op["op"].get<std::string>() + " or its fields"));
    }

    // Server thread: one message to every subscriber that is not too far behind.
    void deliver(int channel, uint64_t time, const std::string& payload) {
        // Taken back whether or not anyone is subscribed, since the message has left the hand-over
        // queue; it must match the amount write() added.
        handedOver -= payload.size();
        for (auto& [h, subscriptions] : clients) {
            for (const auto& [id, subscribed] : subscriptions) {
                if (subscribed != channel) continue;
                websocketpp::lib::error_code ec;
                WsServer::connection_ptr c = ws.get_con_from_hdl(h, ec);
                if (ec || c->get_state() != websocketpp::session::state::open) continue;
                // The test looks at what already waits, not at the new message: with a 4 MiB limit
                // and exactly 4 MiB waiting, one more is still queued, and a message larger than
                // the limit can go to an idle client.
                if (c->get_buffered_amount() > queueBytes) {
                    ++dropped;
                    continue;
                }
                c->send(messageData(id, time, payload), websocketpp::frame::opcode::binary);  // returns its error
            }
        }
    }

    void closeAll() {
        // Once the server no longer listens and the last connection is gone, run() has no work
        // left and returns, which ends the server thread in the normal case. A close that fails
        // only fills ec, and the loop goes on.
        websocketpp::lib::error_code ec;
        ws.stop_listening(ec);
        for (auto& client : clients)
            ws.close(client.first, websocketpp::close::status::going_away, "the run ended", ec);
    }
};

LiveStream::LiveStream(uint64_t queueBytes) : server_(std::make_unique<Server>(queueBytes)) {}

LiveStream::~LiveStream() { stop(); }

int LiveStream::addChannel(const std::string& topic, const std::string& schemaName, const std::string& schema,
                           const std::map<std::string, std::string>&) {
    server_->channels.push_back({topic, schemaName, schema});
    return static_cast<int>(server_->channels.size() - 1);
}

void LiveStream::write(int channel, uint64_t time, const std::string& message) {
    Server& s = *server_;
    // Not joinable means before start() or after stop(): no thread would run the posted work, so
    // the message is let go without counting it as dropped.
    if (!s.thread.joinable()) return;
    // Bounds the memory used when the caller outpaces the server thread: 60 MiB pending plus 5 MiB
    // exceeds 64 MiB, so the message is dropped. The test for 0 lets through a message that is
    // over the limit by itself when nothing is pending; otherwise it could never be sent.
    if (s.handedOver > 0 && s.handedOver + message.size() > kMaxHandedOver) {
        ++s.dropped;
        return;
    }
    s.handedOver += message.size();
    // The lambda owns a copy of the message, as the caller's string may be gone when it runs. The
    // reference to the Server stays good because stop(), also called by the destructor, joins the
    // thread first.
    asio::post(s.ws.get_io_service(), [&s, channel, time, message] { s.deliver(channel, time, message); });
}

std::string LiveStream::start(const std::string& address) {
    const auto [host, port] = liveAddress(address);
    Server& s = *server_;
    s.ws.clear_access_channels(websocketpp::log::alevel::all);
    s.ws.clear_error_channels(websocketpp::log::elevel::all);
    s.ws.init_asio();
    s.ws.set_reuse_addr(true);
    s.ws.set_max_message_size(kMaxClientMessage);
    s.ws.set_open_handshake_timeout(2000);
    s.ws.set_close_handshake_timeout(1000);
    s.ws.set_validate_handler([&s](Handle h) { return s.validate(h); });
    s.ws.set_open_handler([&s](Handle h) { s.open(h); });
    s.ws.set_close_handler([&s](Handle h) { s.clients.erase(h); });
    // Called when a handshake accepted by validate() does not complete; without the erase its
    // entry would use up one of the client places for good. Erasing a handle that has no entry
    // does nothing.
    s.ws.set_fail_handler([&s](Handle h) { s.clients.erase(h); });
    s.ws.set_message_handler([&s](Handle h, WsServer::message_ptr m) { s.receive(h, m); });
    websocketpp::lib::error_code ec;
    s.ws.listen(host, port, ec);
    if (!ec) s.ws.start_accept(ec);
    if (ec) throw std::runtime_error("cannot serve the live stream on " + address + ": " + ec.message());
    // Asked of the socket rather than taken from the address, so that port 0 shows the port the
    // system picked.
    const asio::ip::tcp::endpoint local = s.ws.get_local_endpoint(ec);
    std::promise<void> ended;
    // A thread cannot be joined with a time limit; the future lets stop() wait a limited time for
    // run() to end.
    s.ended = ended.get_future();
    s.thread = std::thread([&s, ended = std::move(ended)]() mutable {
        // An exception from a handler leaves run() with the io_service still usable, so run() is
        // entered again; a normal return means that no work is left or the server was stopped.
        for (;;) {
            try {
                s.ws.run();
                break;
            } catch (const std::exception&) {  // one connection's failure; the others go on
            }
        }
        ended.set_value();
    });
    const std::string shown =
        local.address().is_v6() ? "[" + local.address().to_string() + "]" : local.address().to_string();
    return "ws://" + shown + ":" + std::to_string(local.port());
}

void LiveStream::waitForSubscriber(const std::atomic<bool>& stop) {
    // Setting stop does not notify the condition, so the wait ends after at most 100 ms to look at
    // it again.
    std::unique_lock<std::mutex> lock(server_->mutex);
    while (!server_->anySubscription && !stop) server_->subscribed.wait_for(lock, std::chrono::milliseconds(100));
}

void LiveStream::stop() {
    Server& s = *server_;
    if (!s.thread.joinable()) return;
    // Posted behind the messages already handed over, and one thread runs the queue in order, so
    // those are delivered before the connections close.
    asio::post(s.ws.get_io_service(), [&s] { s.closeAll(); });
    // Clients get what waits for them, then the closing handshake; one that
    // neither reads nor answers is cut off.
    if (s.ended.wait_for(std::chrono::seconds(3)) != std::future_status::ready) s.ws.stop();
    s.thread.join();
}

uint64_t LiveStream::dropped() const { return server_->dropped; }

int serveLive(const LiveSettings& settings, const RecordingSettings& channels, const PoseAdapter& poses,
              const std::atomic<bool>& stop, const std::function<int(Recording* live)>& run) {
    RecordingSettings live = channels;
    if (live.images.empty()) live.images = "jpeg";  // a viewer wants the picture under the markers
    LiveStream stream(settings.queueBytes);
    Recording recording(stream, live, poses);
    try {
        const std::string url = stream.start(settings.address);
        std::cerr << "velmo: live stream on " << url << std::endl;
    } catch (const std::runtime_error& e) {
        std::cerr << "velmo: " << e.what() << '\n';
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);  // a client gone mid-write is the server's to handle
    if (settings.wait) stream.waitForSubscriber(stop);
    const int status = stop ? 0 : run(&recording);
    // The server thread has ended after this, so the dropped count below is final.
    stream.stop();
    if (stream.dropped() > 0)
        std::cerr << "velmo: live stream: " << stream.dropped()
                  << " messages dropped for clients that read too slowly\n";
    return status;
}

}  // namespace velmo_cli
