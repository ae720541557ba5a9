/*
 * Sets up streamed files for a test and starts streaming over them. Serve uploads each file with
 * its block digests, writes a manifest that describes them and starts streaming on the data
 * folder; Path and Fetch then work on the local side. The client id ties the uploads, the
 * manifest's location and the request count to one test object.
 */
#include "archive/tests/streamed_archive.h"

#include "core/file/file.h"
#include "streaming/api/streaming.h"
#include "streaming/tests/content_double.h"
#include "streaming/tests/manifest_builder.h"
#include "streaming/tests/partial_files.h"
#include "streaming/tests/streamed_file.h"

namespace ArchiveTest {

// data_ is built from folder_, which works because folder_ is declared first and so constructed
// first.
StreamedArchives::StreamedArchives()
    : client_(StreamingTest::UniqueClientId()), data_(folder_.Utf8() + "\\agent") {}

// Streaming stops before folder_ is destroyed, so the folder outlives its use.
StreamedArchives::~StreamedArchives() { Stop(); }

void StreamedArchives::Stop() { Korvath::Streaming::ShutdownStreaming(); }

bool StreamedArchives::Serve(const std::vector<std::pair<std::string, Bytes>>& files) {
  if (StreamingTest::ContentPort() == 0) return false;
  const std::string location = StreamingTest::ContentBase() + "/c/" + client_ + "/";
  StreamingTest::ManifestBuilder manifest;
  // The values here must agree with the upload below: "agent/" is the prefix of the served names,
  // and 16384 is the block size given to WithBlockDigests.
  manifest.Line("version", "2")
      .Item("server", "local", {{"location", location}, {"maxretry", "3"}})
      .Item("serverpath", "agentdir", {{"path", "agent/"}})
      .Item("transport", "blk16k", {{"md5size", "16384"}, {"splitsize", "0"}});
  for (const auto& file : files) {
    const std::string body(file.second.begin(), file.second.end());
    if (!StreamingTest::PutContent(client_, "agent/" + file.first,
                                   StreamingTest::WithBlockDigests(body, 16384)))
      return false;
    // The size is that of the file alone, without the digests added for the upload.
    manifest.Item("file", file.first,
                  {{"name", file.first},
                   {"size", std::to_string(body.size())},
                   {"fileversion", "7"},
                   {"path", "agentdir"},
                   {"transportitem", "blk16k"}});
  }
  const std::string path = folder_.Utf8() + "\\agent.mfil";
  // Streaming starts last, once the content and the manifest it refers to are in place.
  return StreamingTest::WriteBytes(path, manifest.Text()) &&
         Korvath::Streaming::InitializeStreaming(path.c_str(), data_.c_str());
}

bool StreamedArchives::Fetch(const std::string& name, uint64_t offset, uint64_t length) {
  Korvath::File::StreamRecord* stream = nullptr;
  if (!Korvath::File::Open(Path(name).c_str(), 0x1005, &stream)) return false;
  // The result is kept so that the stream is closed on failure as well.
  const bool ok = Korvath::Streaming::FetchRangeBlocking(stream, offset, length);
  Korvath::File::Close(stream);
  return ok;
}

size_t StreamedArchives::Requests() const { return StreamingTest::FetchHits(client_).size(); }

}  // namespace ArchiveTest
