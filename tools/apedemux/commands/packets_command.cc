// apedemux packets: ReadPacket to the end, each packet's row printed as it
// comes; with --out, each packet's bytes as a file.
#include <algorithm>
#include <memory>
#include <utility>

#include "tools/apedemux/commands/commands.h"
#include "tools/apedemux/commands/packet_folder.h"
#include "tools/apedemux/check/table_figures.h"
#include "tools/apedemux/render/numbers.h"
#include "tools/apedemux/render/packets_output.h"
#include "tools/apedemux/render/standard_output.h"
#include "tools/apedemux/platform/console.h"
#include "tools/apedemux/platform/folders.h"
#include "tools/apedemux/platform/signals.h"
#include "tools/apedemux/render/progress_line.h"
#include "tools/apedemux/check/session.h"

// Lists or writes packets until the stream ends, a write fails, output fails or an interrupt is
// seen. Failures met before the head go through output.Fail; later ones are kept in PacketsEnd, so
// the rows already printed still get their closing summary.
Outcome RunPackets(const std::string& file, const std::string& outDir, const CommandOptions& options) {
  PacketsOutput output(options.json);
  FileSession session;
  Failure failure;
  HostDemuxer* demuxer = session.OpenDemuxer(file, &failure);
  if (demuxer == nullptr) return output.Fail(file, failure);
  const APEStreamInfo& s = *InProcessStreamInfo(*demuxer);
  // The layout's warnings head the table: a read of it that failed is the
  // file's failure, before any packet is read or written.
  FileLayout layout = session.Layout(&s);
  if (session.file().fault()) return output.Fail(file, ReadFailure(*session.file().fault()));
  const bool writing = !outDir.empty();
  PacketFolder folder;
  if (writing) {
    if (const std::optional<Failure> problem = folder.Open(outDir)) return output.Fail(file, *problem);
  }
  const uint32_t expected = s.totalFrames;
  output.Head({file, TableFiguresOf(s), outDir, std::move(layout)});

  // The width comes from the count, not the last index: 10 packets are numbered 0 to 9 yet get two
  // digits each.
  const size_t digits = Digits(expected);
  ProgressLine progress(writing && StandardErrorIsTerminal());
  // With the interrupt caught, the loop stops between packets and returns normally, so the
  // folder's destructor still runs.
  if (writing) CatchInterrupt();
  PacketsEnd end;
  std::vector<uint8_t> packetBytes;
  while (!OutputFailed() && !Interrupted()) {
    const std::optional<PacketFacts> p = demuxer->Read(writing ? &packetBytes : nullptr);
    if (!p) break;
    const uint32_t index = end.delivered;
    if (writing) {
      // A packet whose file fails gets no row and is not counted in delivered or bytes.
      end.failure = folder.Write(PacketFileName(index, digits), packetBytes);
      if (end.failure) break;
      output.Written(progress, index + 1);
    }
    output.Row({index, *p, FirstBlock(s, index)});
    end.bytes += p->length;
    ++end.delivered;
  }
  progress.Erase();
  end.interrupted = Interrupted();
  // A short stream is a failure only when nothing else ended the loop: 7 delivered of 10 expected
  // is reported for index 7, the first one missing.
  if (!end.failure && !end.interrupted && end.delivered < expected && !OutputFailed()) {
    end.failure = ShortPacketFailure(s, session.file(), end.delivered);
  }
  output.End(end);
  // An interrupt outranks a failed write when both happened.
  if (end.interrupted) return Outcome::kInterrupted;
  return end.failure ? Outcome::kFailed : Outcome::kDone;
}
