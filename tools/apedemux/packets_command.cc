// apedemux packets: ReadPacket to the end, one line per packet; with --out,
// each packet's bytes as a file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "tools/apedemux/commands.h"
#include "tools/apedemux/output.h"
#include "tools/apedemux/platform.h"
#include "tools/apedemux/session.h"

namespace {

std::string PacketFileName(uint32_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "packet-%06u.bin", static_cast<unsigned>(index));
  return name;
}

// Why ReadPacket stopped before the last frame.
std::string ShortPacketText(FileSession& session, uint32_t index) {
  const std::string what = "packet " + std::to_string(index) + " could not be read: ";
  CoreParse* parse = session.parse();
  if (parse == nullptr || !parse->ok() || index >= parse->info().totalFrames) return what + "ReadPacket returned 0";
  const APEFrameEntry& e = parse->info().frames[index];
  const uint64_t end = static_cast<uint64_t>(e.position) + e.size;
  const std::string frame = "frame " + std::to_string(index) + " (bytes " + std::to_string(e.position) + " to " +
                            std::to_string(end) + ")";
  if (end > session.stream().size()) {
    return what + frame + " runs past the end of the file (" + std::to_string(session.stream().size()) + " bytes)";
  }
  return what + "the read of " + frame + " came back short";
}

}  // namespace

int RunPackets(const std::string& file, const std::string& outDir, const CommandOptions& options) {
  FileSession session;
  std::string error;
  HostDemuxer* demuxer = session.Open(file, &error) ? session.Demuxer(&error) : nullptr;
  if (demuxer == nullptr) {
    ReportError(file, error);
    return 1;
  }
  const bool writing = !outDir.empty();
  if (writing) {
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    if (ec) {
      ReportError(outDir, "cannot create the folder: " + ec.message());
      return 1;
    }
  }
  CoreParse* parse = session.parse();
  const uint32_t expected = parse != nullptr && parse->ok() ? parse->info().totalFrames : 0;
  const bool progress = writing && StandardErrorIsTerminal();

  int status = 0;
  Json packets = Json::array();
  Table table({"packet", "length", "blocks", "skip", "timestamp", "crc32"});
  table.LeftAlign(5);
  uint32_t index = 0;
  uint64_t bytes = 0;
  std::vector<uint8_t> packetBytes;
  while (auto p = demuxer->Read(writing ? &packetBytes : nullptr)) {
    if (writing) {
      const std::filesystem::path path = std::filesystem::path(outDir) / PacketFileName(index);
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(packetBytes.data()), static_cast<std::streamsize>(packetBytes.size()));
      if (!out) {
        if (progress) std::fputc('\n', stderr);
        ReportError(path.string(), "cannot write the packet");
        return 1;
      }
      if (progress) std::fprintf(stderr, "\rapedemux: writing packet %u of %u", index + 1, expected);
    }
    const std::string timestamp = p->timestamp == -1 ? "-" : std::to_string(p->timestamp);
    if (options.json) {
      Json j;
      j["index"] = index;
      j["length"] = p->length;
      j["blockCount"] = p->blockCount;
      j["skip"] = p->skip;
      if (p->timestamp == -1) {
        j["timestamp"] = nullptr;
      } else {
        j["timestamp"] = p->timestamp;
      }
      j["crc32"] = Crc32Text(p->crc32);
      packets.push_back(j);
    } else {
      table.Add({std::to_string(index), std::to_string(p->length), std::to_string(p->blockCount),
                 std::to_string(p->skip), timestamp, Crc32Text(p->crc32)});
    }
    bytes += p->length;
    ++index;
  }
  if (progress) std::fputc('\n', stderr);

  std::string failure;
  if (index < expected) {
    failure = ShortPacketText(session, index);
    status = 1;
  }
  if (options.json) {
    Json doc;
    doc["command"] = "packets";
    doc["file"] = file;
    doc["packets"] = packets;
    doc["count"] = index;
    doc["bytes"] = bytes;
    if (writing) doc["out"] = outDir;
    if (status != 0) doc["error"] = failure;
    PrintJson(doc);
  } else {
    std::cout << file << ": " << index << (index == 1 ? " packet, " : " packets, ") << bytes << " bytes";
    if (writing) std::cout << ", written to " << outDir;
    std::cout << '\n';
    if (!table.empty()) table.Print(std::cout);
  }
  if (status != 0) ReportError(file, failure);
  return status;
}
