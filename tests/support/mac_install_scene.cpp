/*
 * Stages a real install of one tool in temporary folders and lets a test disturb and inspect it.
 * An offer builds a bundle on disk, packs it, signs its size and checksum into the catalogue and
 * tells the server how to answer; it must come before the install meant to fetch it. The job then
 * runs in this process or as a child against that same catalogue. Its events gather under a mutex,
 * since they may come from several threads, while the disk is read afterwards for the version and
 * for leftovers. The polling helpers let a test act in the middle of a download or copy.
 */
#include "support/mac_install_scene.h"

#include "core/catalogue/tool_status.h"
#include "core/trust/sha256.h"
#include "support/package_fixture.h"
#include "support/standins.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <thread>

namespace quillbeat::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

EventSink Recorded::sink() {
  // The sink keeps a bare pointer to this object, so the Recorded must outlive every job that was
  // given it.
  return [this](std::string_view event, const OrderedJson& payload) {
    std::lock_guard lock(mutex);
    // The time is taken while the lock is held, so the order of the list and the order of the
    // times agree.
    events.push_back({std::string(event), payload, std::chrono::steady_clock::now()});
  };
}

// Gives a copy made under the lock, so a test can walk it while a job is still adding events.
std::vector<Recorded::Event> Recorded::all() {
  std::lock_guard lock(mutex);
  return events;
}

void trickle(httplib::Response& response, const std::shared_ptr<const std::string>& body, HttpsServer& server) {
  // The provider runs after the handler has returned, so it holds its own share of `body`; the
  // server is held by reference and has to stay alive.
  response.set_content_provider(body->size(), "application/octet-stream",
                                [body, &server](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                  // The first piece goes out at once and each later one waits. A
                                  // body of 102400 bytes makes 50 pieces and 49 waits, just under
                                  // a second. When the server is stopping, false breaks off the
                                  // transfer, so the stop need not wait for the rest.
                                  if (offset > 0 && !server.pause(20ms)) return false;
                                  return sink.write(body->data() + offset, std::min<std::size_t>(length, 2048));
                                });
}

Scene::Scene() {
  ::setenv("HOME", home.path().c_str(), 1);
  catalogue.add_tool("vantor");
  catalogue.publish();
}

// Runs before any member is destroyed, so the process has left `working` by the time that folder
// goes.
Scene::~Scene() { fs::current_path(started_in_); }

void Scene::set_env(const std::string& name, const std::optional<std::string>& value) {
  // ScopedEnv can be neither copied nor moved, so the vector holds pointers to them.
  environment_.push_back(std::make_unique<ScopedEnv>(name, value));
}

void Scene::start_in_working_folder() { fs::current_path(working.path()); }

void Scene::install_before(const std::string& version) {
  // The new bundle has no old-only.txt, so a copy laid over the old bundle instead of replacing it
  // would leave that file to be seen.
  write_bundle(root(), kSceneBundle, version, {{"Contents/old-only.txt", "old"}});
  fs::create_symlink("old-only.txt", bundle() / "Contents" / "old-link");
}

std::string Scene::offer(Image image, Answer answer, std::size_t filler) {
  const TempDir scratch;
  switch (image) {
    case Image::bundle:
      write_new_bundle(scratch.path(), kSceneBundle, filler);
      break;
    case Image::wrong_version:
      write_bundle(scratch.path(), kSceneBundle, "1.3.9");
      break;
  }
  // The size and checksum signed below are those of the intact image, whatever `answer` says. A
  // changed byte therefore contradicts the manifest, and so does a wrong version, which only the
  // bundle's own Info.plist carries.
  const std::string bytes = pack_image(scratch.path());
  const std::string path = offer_mac_package(catalogue, "vantor", bytes.size(), sha256_hex(bytes));
  serve(path, std::make_shared<const std::string>(bytes), answer);
  return bytes;
}

std::expected<std::vector<InstallResult>, std::string> Scene::install(const std::vector<std::string>& ids,
                                                                      std::span<const CancelFlag* const> cancels) {
  Settings settings;
  settings.install_location = InstallLocation::user;
  // Takes `data_directory`, which a test may point elsewhere, and not `data` itself. Events of
  // repeated installs add up in `recorded`.
  return install_tools(ids, settings, data_directory, mac_context(catalogue), recorded.sink(), cancels);
}

std::optional<std::string> Scene::version_in_place() const {
  if (!fs::is_directory(bundle())) return std::nullopt;
  return probe_installed_version(bundle(), standin("plutil"));
}

std::vector<std::string> Scene::leftovers() const {
  std::vector<std::string> found;
  for (const auto& item : fs::recursive_directory_iterator(data.path())) {
    const fs::path name = item.path().lexically_relative(data.path());
    // Paths are relative to the data folder, so "installing/a.lock" is passed over but
    // "installing/sub/a.lock" is reported.
    if (name == "installing" || (name.parent_path() == "installing" && name.extension() == ".lock")) continue;
    // The folder of partial downloads stays; a partial in it is told as one.
    if (name == "partials") continue;
    found.push_back("data: " + name.string());
  }
  if (fs::is_directory(root())) {
    // Looks only at the top level: what is inside the bundle is not judged here.
    for (const auto& item : fs::directory_iterator(root())) {
      if (item.path().filename() != kSceneBundle) found.push_back("install folder: " + item.path().filename().string());
    }
  }
  return found;
}

void Scene::serve(const std::string& path, const std::shared_ptr<const std::string>& image, Answer answer) {
  catalogue.server.handle(path, [this, image, answer](const httplib::Request&, httplib::Response& response) {
    ++package_requests;
    // Each request gets its own copy, so the byte changed below never reaches the shared image or
    // the next answer.
    std::string body = *image;
    switch (answer) {
      case Answer::whole:
        break;
      case Answer::one_byte_changed:
        // Flips the lowest bit of the middle byte. The length stays right, so the size alone
        // cannot give the change away.
        body[body.size() / 2] ^= 1;
        break;
      case Answer::trickles:
        trickle(response, image, catalogue.server);
        return;
    }
    response.set_content(body, "application/octet-stream");
  });
}

std::vector<std::string> event_lines(Recorded& recorded) {
  std::vector<std::string> lines;
  for (const Recorded::Event& event : recorded.all()) lines.push_back(event.name + " " + event.payload.dump());
  return lines;
}

std::string describe(const InstallResult& result) {
  return result.id + " " + (result.ok ? "ok " : "not ok ") + std::string(to_word(result.outcome)) + " \"" +
         result.message + '"';
}

InstallProcess::InstallProcess(Scene& scene, const std::vector<std::string>& environment, const fs::path& standins) {
  // Written before the child starts, because the child is handed this file's path.
  write_file(ca_file_.path() / "ca.pem", HttpsServer::ca_pem());
  std::vector<std::string> variables = {"HOME=" + scene.home.path().string()};
  variables.insert(variables.end(), environment.begin(), environment.end());
  // The child gets the scene's `data` folder, even when a test has changed `data_directory`.
  child_.emplace(fs::path(QUILLBEAT_FIXTURE_BIN) / "install_child",
                 std::vector<std::string>{scene.catalogue.server.base(), scene.catalogue.list_key.public_key(),
                                          (ca_file_.path() / "ca.pem").string(), scene.data.path().string(),
                                          standins.string(), "vantor"},
                 variables);
}

// Any answer but `whole` is trickled. The forty parts alone are 160000 bytes, at least 79 pieces,
// so a trickled download lasts over a second and a half even without filler. These handlers do not
// count in `package_requests`.
ManyFiles offer_many_files(Scene& scene, Answer answer, std::size_t filler) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 40; ++i) files["Contents/Resources/part-" + std::to_string(i)] = std::string(4000, 'a' + i % 26);
  if (filler > 0) files["Contents/Resources/filler"] = std::string(filler, 'f');
  const TempDir scratch;
  write_bundle(scratch.path(), kSceneBundle, "1.4.0", files);
  auto image = std::make_shared<const std::string>(pack_image(scratch.path()));
  const std::string path = offer_mac_package(scene.catalogue, "vantor", image->size(), sha256_hex(*image));
  if (answer == Answer::whole) {
    scene.catalogue.server.serve(path, *image);
  } else {
    scene.catalogue.server.handle(
        path, [image, &server = scene.catalogue.server](const httplib::Request&, httplib::Response& response) {
          trickle(response, image, server);
        });
  }
  // Forty parts and the four other entries make 44, or 45 with a filler file.
  return {image, path, files.size() + 4};
}

// Asks `done` before looking at the clock, so a condition that already holds succeeds even with a
// limit of zero. A slow `done` can overrun the limit, as it is not interrupted.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool copy_begun(const Scene& scene) {
  std::error_code error;
  // The folder may be missing or change during the walk. The error codes turn that into false
  // rather than an exception, so a polling caller simply asks again.
  for (fs::recursive_directory_iterator item(scene.root(), error), end; !error && item != end; item.increment(error)) {
    if (item->path().filename().string().starts_with("part-")) return true;
  }
  return false;
}

bool downloading_some(const std::string& line) {
  const std::string prefix = R"(install-phase {"id":"vantor","phase":"downloading )";
  // The space after the zero matters: "downloading 0 " is refused, while "downloading 0.5 " would
  // count as some bytes.
  return line.starts_with(prefix) && !line.starts_with(prefix + "0 ");
}

// Compares the whole line, so another member in the payload, other spacing or a line ending left
// on would make it false.
bool installing(const std::string& line) { return line == R"(install-phase {"id":"vantor","phase":"installing"})"; }

}  // namespace quillbeat::testing
