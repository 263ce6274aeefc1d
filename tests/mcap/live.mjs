// Talks to the live stream of `velmo detect --foxglove` as Foxglove clients
// do, with the Foxglove WebSocket client library (@foxglove/ws-protocol):
//   node live.mjs watch|serve|slow VELMO ARGS...
// runs VELMO ARGS (which include --foxglove HOST:0 --foxglove-wait), reads
// the URL it announces on standard error and connects:
// - watch: one client that subscribes to every channel (velmo.Detections
//   first, which starts the run) and validates every message;
// - serve: the same client (which checks each message against the
//   advertised schema and Foxglove's published one); once messages flow,
//   clients that send garbage bytes, a bad WebSocket frame, protocol garbage,
//   that lack the subprotocol, that disconnect abruptly, that unsubscribe,
//   and more clients at once than the server takes;
// - slow: the same first client, and one that subscribes to everything and
//   then stops reading until the run has ended.
// Prints a JSON summary of what each client saw, and velmo's exit status
// and standard error.
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import net from "node:net";

import foxgloveSchemas from "@foxglove/schemas/jsonschema.js";
import wsProtocol from "@foxglove/ws-protocol";
import Ajv from "ajv";
import WebSocket from "ws";

const { FoxgloveClient } = wsProtocol;

const [scenario, velmo, ...args] = process.argv.slice(2);
const decoder = new TextDecoder();
// A wait that does not keep the process alive by itself.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms).unref());

function startVelmo() {
  const child = spawn(velmo, args, { stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  const url = new Promise((resolve, reject) => {
    child.stderr.on("data", (chunk) => {
      stderr += chunk;
      const found = /live stream on (ws:\/\/\S+)/.exec(stderr);
      if (found) resolve(found[1]);
    });
    child.on("exit", () => reject(new Error(`velmo ended before serving: ${stderr}`)));
  });
  const ended = new Promise((resolve) => child.on("exit", (status) => resolve({ status, stderr })));
  return { url, ended };
}

// A client that subscribes to every advertised channel, detections first;
// `onSubscribed(ws)` runs once it has.
function subscriber(url, onFirstMessage = () => {}, onSubscribed = () => {}) {
  const ws = new WebSocket(url, [FoxgloveClient.SUPPORTED_SUBPROTOCOL]);
  const client = new FoxgloveClient({ ws });
  const ajv = new Ajv({ strict: false, allErrors: true });
  const seen = { serverInfo: null, channels: [], counts: {}, detections: [], detectionTimes: [], invalid: [],
    unknownSubscriptions: 0, errors: [] };
  const bySubscription = new Map();
  client.on("serverInfo", (info) => (seen.serverInfo = info));
  client.on("error", (e) => seen.errors.push(String(e?.message ?? e)));
  client.on("advertise", (channels) => {
    seen.channels.push(...channels.map(({ id, topic, encoding, schemaName, schemaEncoding }) =>
      ({ id, topic, encoding, schemaName, schemaEncoding })));
    const isDetections = (c) => c.schemaName === "velmo.Detections";
    const ordered = [...channels].sort((a, b) => isDetections(b) - isDetections(a));
    // The validators first: compiling them takes long enough for the run,
    // started by the first subscription, to leave later ones behind.
    const validators = ordered.map((c) => {
      const list = [["the advertised schema", ajv.compile(JSON.parse(c.schema))]];
      const published = foxgloveSchemas[c.schemaName.replace(/^foxglove\./, "")];
      if (c.schemaName.startsWith("foxglove.")) list.push(["Foxglove's schema", ajv.compile(published)]);
      return list;
    });
    ordered.forEach((c, i) => bySubscription.set(client.subscribe(c.id), { channel: c, validators: validators[i] }));
    onSubscribed(ws);
  });
  client.on("message", ({ subscriptionId, timestamp, data }) => {
    const subscription = bySubscription.get(subscriptionId);
    if (!subscription) return ++seen.unknownSubscriptions;
    const { channel, validators } = subscription;
    const text = decoder.decode(data);
    seen.counts[channel.topic] = (seen.counts[channel.topic] ?? 0) + 1;
    let value = null;
    try {
      value = JSON.parse(text);
    } catch {
      seen.invalid.push(`${channel.topic}: not JSON`);
    }
    for (const [what, validate] of validators)
      if (value !== null && !validate(value) && seen.invalid.length < 5)
        seen.invalid.push(`${channel.topic}: not valid by ${what}: ${JSON.stringify(validate.errors)}`);
    if (channel.schemaName === "velmo.Detections") {
      seen.detections.push(text);
      seen.detectionTimes.push(String(timestamp));
    }
    onFirstMessage();
    onFirstMessage = () => {};
  });
  const closed = new Promise((resolve) => client.on("close", () => resolve()));
  return { ws, seen, closed };
}

// Bytes that are no HTTP request at all.
function garbageBytes(url) {
  const { hostname, port } = new URL(url);
  const socket = net.connect(Number(port), hostname.replace(/^\[|\]$/g, ""));
  socket.on("error", () => {});
  socket.on("connect", () => socket.end(Buffer.concat([randomBytes(2000), Buffer.from("\r\n\r\n"), randomBytes(500)])));
  socket.on("data", () => {});  // reads the server's answer, and so sees its end
  return new Promise((resolve) => socket.on("close", () => resolve(true)));
}

// A proper handshake, then a frame with a reserved opcode: the server drops
// this connection, and only it.
function badFrame(url) {
  const { hostname, port } = new URL(url);
  const socket = net.connect(Number(port), hostname.replace(/^\[|\]$/g, ""));
  let reply = "";
  socket.on("error", () => {});
  socket.on("connect", () => socket.write(
    `GET / HTTP/1.1\r\nHost: ${hostname}:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
    `Sec-WebSocket-Key: ${randomBytes(16).toString("base64")}\r\nSec-WebSocket-Version: 13\r\n` +
    `Sec-WebSocket-Protocol: ${FoxgloveClient.SUPPORTED_SUBPROTOCOL}\r\n\r\n`));
  socket.on("data", (chunk) => {
    const first = reply === "";
    reply += chunk.toString("latin1");
    if (first && reply.startsWith("HTTP/1.1 101")) socket.write(Buffer.from([0x83, 0x84, 1, 2, 3, 4, 5, 6, 7, 8]));
  });
  return new Promise((resolve) => socket.on("close", () => resolve({ upgraded: reply.startsWith("HTTP/1.1 101") })));
}

// Protocol garbage over a good connection, each answered by an error
// status; then a subscription that must still be served.
function garbageMessages(url) {
  const ws = new WebSocket(url, [FoxgloveClient.SUPPORTED_SUBPROTOCOL]);
  const seen = { statuses: 0, messages: 0 };
  ws.on("error", () => {});
  ws.on("message", (data, binary) => {
    if (binary) return ++seen.messages;
    const message = JSON.parse(data.toString());
    if (message.op === "status" && message.level === 2) ++seen.statuses;
    if (message.op !== "advertise") return;
    for (const junk of ["not json", "[1,2]", '{"op":42}', '{"op":"publish"}', '{"op":"subscribe","subscriptions":"x"}',
      '{"op":"subscribe","subscriptions":[{"id":7,"channelId":9999}]}',
      '{"op":"subscribe","subscriptions":[{"id":-1}]}'])
      ws.send(junk);
    ws.send(randomBytes(300), { binary: true });
    ws.send('{"op":"unsubscribe","subscriptionIds":[1e30,"x",-3]}');  // ignored: nothing to unsubscribe
    const c = message.channels.find((x) => x.schemaName === "velmo.Detections");
    ws.send(JSON.stringify({ op: "subscribe", subscriptions: [{ id: 1, channelId: c.id }] }));
  });
  return seen;
}

// A message larger than a client may send: its connection is closed (1009).
function oversize(url) {
  const ws = new WebSocket(url, [FoxgloveClient.SUPPORTED_SUBPROTOCOL]);
  ws.on("error", () => {});
  ws.on("open", () => ws.send(randomBytes(70000).toString("base64")));
  return new Promise((resolve) => ws.on("close", (code) => resolve({ code })));
}

// Connections beyond what the server takes: how many opened, how many were refused.
async function crowd(url, count) {
  const sockets = [];
  const outcomes = await Promise.all(Array.from({ length: count }, () => new Promise((resolve) => {
    const ws = new WebSocket(url, [FoxgloveClient.SUPPORTED_SUBPROTOCOL]);
    sockets.push(ws);
    ws.on("open", () => resolve("opened"));
    ws.on("unexpected-response", (request, response) => {
      request.destroy();
      resolve(`refused ${response.statusCode}`);
    });
    ws.on("error", () => resolve("error"));
  })));
  for (const ws of sockets) ws.terminate();
  const tally = {};
  for (const o of outcomes) tally[o] = (tally[o] ?? 0) + 1;
  return tally;
}

function noSubprotocol(url) {
  const ws = new WebSocket(url);
  return new Promise((resolve) => {
    ws.on("open", () => resolve({ opened: true, protocol: ws.protocol }));
    ws.on("error", () => resolve({ opened: false }));
  });
}

// Subscribes to all, then vanishes without a closing handshake at its first message.
function vanishing(url) {
  const client = subscriber(url, () => client.ws.terminate());
  return client;
}

// Subscribes to the detections, and unsubscribes after its first message.
function unsubscribing(url) {
  const ws = new WebSocket(url, [FoxgloveClient.SUPPORTED_SUBPROTOCOL]);
  const seen = { before: 0, after: 0 };
  let unsubscribed = false;
  ws.on("error", () => {});
  ws.on("message", (data, binary) => {
    if (!binary) {
      const message = JSON.parse(data.toString());
      const c = message.op === "advertise" && message.channels.find((x) => x.schemaName === "velmo.Detections");
      if (c) ws.send(JSON.stringify({ op: "subscribe", subscriptions: [{ id: 5, channelId: c.id }] }));
      return;
    }
    if (unsubscribed) return ++seen.after;
    ++seen.before;
    ws.send(JSON.stringify({ op: "unsubscribe", subscriptionIds: [5] }));
    // What was on its way before the unsubscription may still come.
    setTimeout(() => (unsubscribed = true), 300);
  });
  return seen;
}

async function serve(url) {
  let flowing;
  const started = new Promise((resolve) => (flowing = resolve));
  const main = subscriber(url, flowing);
  await started;
  const garbage = garbageMessages(url);
  const gone = vanishing(url);
  const unsubscribed = unsubscribing(url);
  const [raw, frame, plain, big] =
    await Promise.all([garbageBytes(url), badFrame(url), noSubprotocol(url), oversize(url)]);
  const crowded = await crowd(url, 40);
  const late = subscriber(url);  // after all of that, a new client is served as the first
  await main.closed;
  return { main: main.seen, garbage, raw, frame, plain, oversize: big, vanished: gone.seen.counts, unsubscribed,
    crowded, late: late.seen.counts };
}

async function slow(url) {
  let flowing;
  const started = new Promise((resolve) => (flowing = resolve));
  const main = subscriber(url, flowing);
  await started;
  // Once it has subscribed, it stops reading.
  const stalled = subscriber(url, () => {}, (ws) => ws.pause());
  await main.closed;
  return { main: main.seen, stalled: stalled.seen, stalledSocket: stalled.ws };
}

// A promise that can no longer settle would otherwise end the process silently.
let waitingFor = "velmo's URL";
process.on("beforeExit", () => {
  if (waitingFor === null) return;
  console.error(`nothing more can happen while waiting for ${waitingFor}`);
  process.exit(1);
});

async function main() {
  const velmoRun = startVelmo();
  const url = await velmoRun.url;
  waitingFor = "the clients";
  const watch = async (u) => {
    const main = subscriber(u);
    await main.closed;
    return { main: main.seen };
  };
  const scenarios = { watch, serve, slow };
  const seen = await scenarios[scenario](url);
  waitingFor = "velmo's end";
  const ended = await velmoRun.ended;
  if (seen.stalledSocket) {
    // Reads what reached it before the server cut it off.
    seen.stalledSocket.resume();
    await Promise.race([new Promise((resolve) => seen.stalledSocket.on("close", resolve)), sleep(5000)]);
    delete seen.stalledSocket;
  }
  console.log(JSON.stringify({ url, ...seen, velmo: ended }));
  waitingFor = null;
}

main().catch((e) => {
  console.error(e.stack ?? String(e));
  process.exit(1);
});
