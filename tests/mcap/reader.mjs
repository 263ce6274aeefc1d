// Reads an MCAP recording of `velmo detect --format mcap` with the MCAP
// reference library for TypeScript and checks all of it:
//   node reader.mjs RUN.mcap [RUN.jsonl]
// - the stream of records from the magic to the footer, every chunk's CRC,
//   the data section's CRC (Data End) and the summary's CRC (footer);
// - the index: statistics, every chunk index against its chunk (offset,
//   length, compression, sizes, time range) and every message index entry
//   against the message it points to in the decompressed chunk;
// - the indexed reader gives the same messages as the stream, in time order;
// - every message validates against the schema in the file and, for a
//   foxglove.* schema, against Foxglove's published JSON Schema;
// - with RUN.jsonl: the velmo.Detections messages are its lines, in order.
// Prints a JSON summary (topics, schemas, message counts, chunks) on success;
// exits 1 with the reason otherwise.
import { readFileSync } from "node:fs";
import { isDeepStrictEqual } from "node:util";

import { crc32 } from "@foxglove/crc";
import foxgloveSchemas from "@foxglove/schemas/jsonschema.js";
import { McapIndexedReader, McapStreamReader } from "@mcap/core";
import { loadDecompressHandlers } from "@mcap/support";
import Ajv from "ajv";

function check(condition, message) {
  if (!condition) throw new Error(message);
}

// Every record of `bytes` through a stream reader (chunks included, and the
// records inside them after).
function streamRecords(bytes, decompressHandlers, noMagicPrefix = false) {
  const reader = new McapStreamReader({ decompressHandlers, validateCrcs: true, includeChunks: true, noMagicPrefix });
  reader.append(bytes);
  const records = [];
  for (let r; (r = reader.nextRecord()); ) records.push(r);
  return { records, done: reader.done() };
}

const opcodeAt = (bytes, offset) => bytes[Number(offset)];
const view = (bytes) => new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);

function checkStructure(bytes, records) {
  check(records[0]?.type === "Header", "the first record is not the header");
  const footer = records.at(-1);
  check(footer?.type === "Footer", "the file does not end with a footer");
  const dataEndAt = Number(footer.summaryStart) - (1 + 8 + 4);
  check(opcodeAt(bytes, dataEndAt) === 0x0f, "no Data End record before the summary");
  const dataEnd = records.find((r) => r.type === "DataEnd");
  check(dataEnd.dataSectionCrc !== 0, "the data section has no CRC");
  check(crc32(bytes.subarray(0, dataEndAt)) === dataEnd.dataSectionCrc, "wrong data section CRC");
  check(footer.summaryCrc !== 0, "the summary has no CRC");
}

// A chunk index against the chunk and message indexes it points to.
function checkChunk(bytes, index, decompressHandlers) {
  const start = Number(index.chunkStartOffset);
  check(opcodeAt(bytes, start) === 0x06, `no chunk at ${start}`);
  const chunkBytes = bytes.subarray(start, start + Number(index.chunkLength));
  const reader = new McapStreamReader({ decompressHandlers, validateCrcs: true, includeChunks: true, noMagicPrefix: true });
  reader.append(chunkBytes);
  const chunk = reader.nextRecord();  // the messages after it would need the channels first
  check(chunk?.type === "Chunk" && view(chunkBytes).getBigUint64(1, true) + 9n === index.chunkLength,
    `chunk at ${start}: length differs from its index`);
  check(chunk.compression === index.compression, `chunk at ${start}: compression differs from its index`);
  check(BigInt(chunk.records.byteLength) === index.compressedSize, `chunk at ${start}: compressed size`);
  check(chunk.uncompressedSize === index.uncompressedSize, `chunk at ${start}: uncompressed size`);

  const decompress = decompressHandlers[chunk.compression];
  const plain = chunk.compression === "" ? chunk.records : decompress(chunk.records, chunk.uncompressedSize);
  check(crc32(plain) === chunk.uncompressedCrc, `chunk at ${start}: CRC`);
  const plainView = view(plain);
  // The records inside, walked by their opcodes and lengths.
  const times = [];
  for (let p = 0; p < plain.byteLength; p += 9 + Number(plainView.getBigUint64(p + 1, true)))
    if (plain[p] === 0x05) times.push(plainView.getBigUint64(p + 15, true));
  check(times.length > 0, `chunk at ${start} holds no message`);
  const min = times.reduce((a, b) => (b < a ? b : a)), max = times.reduce((a, b) => (b > a ? b : a));
  check(chunk.messageStartTime === min && index.messageStartTime === min, `chunk at ${start}: start time`);
  check(chunk.messageEndTime === max && index.messageEndTime === max, `chunk at ${start}: end time`);
  let entries = 0, indexBytes = 0;
  for (const [channelId, offset] of index.messageIndexOffsets) {
    check(opcodeAt(bytes, offset) === 0x07, `no message index at ${offset}`);
    const length = Number(view(bytes).getBigUint64(Number(offset) + 1, true)) + 9;
    indexBytes += length;
    const [messageIndex] = streamRecords(bytes.subarray(Number(offset), Number(offset) + length), {}, true).records;
    check(messageIndex.channelId === channelId, `message index at ${offset}: channel`);
    for (const [logTime, at] of messageIndex.records) {
      const p = Number(at);
      check(plain[p] === 0x05, `message index entry ${at} of channel ${channelId} is no message`);
      check(plainView.getUint16(p + 9, true) === channelId, `message at ${at}: channel differs from its index`);
      check(plainView.getBigUint64(p + 15, true) === logTime, `message at ${at}: log time differs from its index`);
      ++entries;
    }
  }
  check(BigInt(indexBytes) === index.messageIndexLength, `chunk at ${start}: message index length`);
  check(entries === times.length, `chunk at ${start}: ${times.length} messages, ${entries} index entries`);
  return times.length;
}

function schemaValidators(schemas) {
  const ajv = new Ajv({ strict: false, allErrors: true });
  const validators = new Map();
  for (const schema of schemas.values()) {
    check(schema.encoding === "jsonschema", `schema ${schema.name}: encoding ${schema.encoding}`);
    const own = ajv.compile(JSON.parse(new TextDecoder().decode(schema.data)));
    const list = [["the file's schema", own]];
    if (schema.name.startsWith("foxglove.")) {
      const published = foxgloveSchemas[schema.name.slice("foxglove.".length)];
      check(published, `Foxglove publishes no schema ${schema.name}`);
      list.push(["Foxglove's schema", ajv.compile(published)]);
    }
    validators.set(schema.id, list);
  }
  return validators;
}

// Validates every message; returns the frame ids they name.
function validateMessages(messages, channels, validators) {
  const frameIds = new Set();
  for (const m of messages) {
    const channel = channels.get(m.channelId);
    check(channel.messageEncoding === "json", `channel ${channel.topic}: encoding ${channel.messageEncoding}`);
    const value = JSON.parse(new TextDecoder().decode(m.data));
    for (const [what, validate] of validators.get(channel.schemaId))
      check(validate(value), `${channel.topic} at ${m.logTime}: not valid by ${what}: ${JSON.stringify(validate.errors)}`);
    if (value.frame_id !== undefined) frameIds.add(value.frame_id);
    for (const t of value.transforms ?? []) frameIds.add(t.parent_frame_id).add(t.child_frame_id);
  }
  return frameIds;
}

async function main() {
  const [file, jsonLines] = process.argv.slice(2);
  const bytes = new Uint8Array(readFileSync(file));
  const decompressHandlers = await loadDecompressHandlers();

  const stream = streamRecords(bytes, decompressHandlers);
  check(stream.done, "the stream reader did not reach the end");
  checkStructure(bytes, stream.records);
  const streamMessages = stream.records.filter((r) => r.type === "Message");

  const readable = {
    size: async () => BigInt(bytes.byteLength),
    read: async (offset, size) => bytes.subarray(Number(offset), Number(offset + size)),
  };
  const indexed = await McapIndexedReader.Initialize({ readable, decompressHandlers });
  const stats = indexed.statistics;
  check(stats && stats.messageCount === BigInt(streamMessages.length), "statistics: message count");
  check(stats.chunkCount === indexed.chunkIndexes.length, "statistics: chunk count");
  check(stats.schemaCount === indexed.schemasById.size && stats.channelCount === indexed.channelsById.size,
    "statistics: schema and channel counts");
  const counted = new Map();
  for (const m of streamMessages) counted.set(m.channelId, (counted.get(m.channelId) ?? 0n) + 1n);
  check(isDeepStrictEqual(new Map([...stats.channelMessageCounts].filter(([, n]) => n > 0n)), counted),
    "statistics: messages per channel");

  let inChunks = 0;
  for (const index of indexed.chunkIndexes) inChunks += checkChunk(bytes, index, decompressHandlers);
  check(inChunks === streamMessages.length, "messages outside the chunks");

  const indexedMessages = [];
  for await (const m of indexed.readMessages()) indexedMessages.push(m);
  check(indexedMessages.length === streamMessages.length, "the index gives another number of messages");
  for (let i = 1; i < indexedMessages.length; ++i)
    check(indexedMessages[i - 1].logTime <= indexedMessages[i].logTime, "the index gives messages out of time order");
  const key = (m) => `${m.channelId}/${m.sequence}/${m.logTime}/${Buffer.from(m.data).toString("base64")}`;
  check(isDeepStrictEqual(indexedMessages.map(key).sort(), streamMessages.map(key).sort()),
    "the index gives other messages than the stream");

  const frameIds = validateMessages(streamMessages, indexed.channelsById, schemaValidators(indexed.schemasById));

  const detectionsChannel = [...indexed.channelsById.values()].find(
    (c) => indexed.schemasById.get(c.schemaId)?.name === "velmo.Detections");
  check(detectionsChannel, "no velmo.Detections channel");
  if (jsonLines) {
    const lines = readFileSync(jsonLines, "utf8").split("\n").filter((l) => l.length > 0);
    const recorded = streamMessages.filter((m) => m.channelId === detectionsChannel.id)
      .map((m) => new TextDecoder().decode(m.data));
    check(isDeepStrictEqual(recorded, lines),
      `velmo.Detections differs from the JSON Lines (${recorded.length} messages, ${lines.length} lines)`);
  }

  const topics = {};
  for (const c of indexed.channelsById.values())
    topics[c.topic] = { schema: indexed.schemasById.get(c.schemaId).name, messages: Number(counted.get(c.id) ?? 0n),
      metadata: Object.fromEntries(c.metadata) };
  const metadata = {};
  for await (const m of indexed.readMetadata()) metadata[m.name] = Object.fromEntries(m.metadata);
  const compression = [...new Set(indexed.chunkIndexes.map((c) => c.compression))];
  const times = indexedMessages.map((m) => String(m.logTime));
  console.log(JSON.stringify({ library: indexed.header.library, chunks: indexed.chunkIndexes.length, compression,
    messages: streamMessages.length, topics, metadata, frameIds: [...frameIds].sort(), logTimes: [...new Set(times)] }));
}

main().catch((e) => {
  console.error(`${process.argv[2]}: ${e.message}`);
  process.exit(1);
});
