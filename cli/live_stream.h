// `velmo detect --foxglove [HOST:]PORT`: the channels of a recording served
// live over the Foxglove WebSocket protocol (subprotocol
// foxglove.websocket.v1): each client gets serverInfo and the advertised
// channels, subscribes and unsubscribes, and receives the messages of its
// subscriptions as binary message-data frames.
//
// A client that reads too slowly loses messages: once more than the queue
// limit of bytes waits for it, further messages for it are dropped (and
// counted) rather than kept. A client that disconnects or sends what the
// protocol does not know gets, at most, an error status; the stream goes on.
// At most 32 clients are served at once; more are refused (HTTP 503).
#ifndef VELMO_CLI_LIVE_STREAM_H
#define VELMO_CLI_LIVE_STREAM_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "recording.h"

namespace velmo_cli {

struct LiveSettings {
    std::string address;             ///< [HOST:]PORT; "" for no live stream
    bool wait = false;               ///< read the inputs only once a client has subscribed
    uint64_t queueBytes = 4u << 20;  ///< bytes that may wait for one client
};

/// The host and port of "[HOST:]PORT" (HOST 127.0.0.1 when left out; an IPv6
/// address in brackets). Throws UsageError naming --foxglove.
std::pair<std::string, std::string> liveAddress(const std::string& address);

class LiveStream : public MessageSink {
public:
    explicit LiveStream(uint64_t queueBytes);
    ~LiveStream() override;

    /// Channels are declared before start().
    int addChannel(const std::string& topic, const std::string& schemaName, const std::string& schema,
                   const std::map<std::string, std::string>& metadata) override;
    /// Hands a message to the clients subscribed to `channel`; never blocks
    /// on a client.
    void write(int channel, uint64_t time, const std::string& message) override;

    /// Listens on `address` ([HOST:]PORT) and serves in a thread of its own;
    /// the URL clients connect to. Throws std::runtime_error when it cannot listen.
    std::string start(const std::string& address);
    /// Blocks until some client has subscribed, or `stop` is set.
    void waitForSubscriber(const std::atomic<bool>& stop);
    /// Sends what waits, closes every connection and ends the server thread.
    void stop();
    /// Messages not sent to a client because too much waited for it.
    uint64_t dropped() const;

private:
    struct Server;
    std::unique_ptr<Server> server_;
};

/// Runs `run` with the channels of `channels` and `poses` served live on
/// `settings.address`, announced on standard error ("velmo: live stream on
/// ws://..."); with settings.wait, only once a client has subscribed (none
/// when `stop` is set first). The status of `run`, 0 when stopped before it,
/// or 1 when the stream cannot be served.
int serveLive(const LiveSettings& settings, const RecordingSettings& channels, const PoseAdapter& poses,
              const std::atomic<bool>& stop, const std::function<int(Recording* live)>& run);

}  // namespace velmo_cli

#endif
