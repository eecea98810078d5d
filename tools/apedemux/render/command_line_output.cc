/*
 * Gives each answer of the command line as plain text or as one finished JSON document; help and
 * version choose one form, while a wrong command line always gets its error line too.
 */
#include "tools/apedemux/render/command_line_output.h"

#include "tools/apedemux/render/failure_output.h"
#include "tools/apedemux/render/json_document.h"
#include "tools/apedemux/render/shown_name.h"
#include "tools/apedemux/render/standard_output.h"
#include "tools/apedemux/result/failure.h"

void PrintHelp(const std::string& text, const std::string& topic, bool json) {
  if (!json) {
    Emit(text);
    return;
  }
  JsonDocument doc("help");
  doc.FinishWith(Json{{"topic", topic.empty() ? Json(nullptr) : Json(topic)}, {"help", text}}, true);
}

void PrintVersion(const std::string& version, bool json) {
  if (!json) {
    Emit("apedemux " + version + "\n");
    return;
  }
  JsonDocument doc("");
  doc.FinishWith(Json{{"version", version}}, true);
}

void PrintWrongCommandLine(const std::string& message, const std::string& command, bool json) {
  // No return here: the document does not replace the line on standard error.
  if (json) {
    JsonDocument doc(command);
    doc.Finish(false, FailureJson(CommandLineFailure(message)));
    // Flushed before the error line is written, so that the document comes first where both
    // streams reach the same terminal.
    FlushOutput();
  }
  EmitError("apedemux: " + ShownName(message) + " (see apedemux --help)\n");
}

void PrintClosingPrompt() { EmitError("Press a key to close this window.\n"); }
