// What the shell keeps on disk is private: new files and folders under the process's mask, the
// application's folders an older version left open, and the user's own mask kept for what is
// made for the user.

#include "framework/private_files.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>

#include "fake/fake_backend.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST(PrivateFiles, NewFilesArePrivateAndTheUsersMaskIsKept) {
  TempFolder temp("tarn-private");
  const mode_t original = ::umask(027);  // the user's, as the shell finds it
  make_new_files_private();
  make_new_files_private();  // a second call keeps the first mask
  const mode_t now = ::umask(original);  // back as it was for the other tests, after reading it
  ::umask(now);
  EXPECT_EQ(now, 077);
  EXPECT_EQ(user_file_mask(), 027);
  EXPECT_EQ(user_file_mode(), 0640);

  std::ofstream(temp.path() / "cookies.sqlite") << "x";
  fs::create_directories(temp.path() / "storage" / "origin");
  EXPECT_EQ(mode_of(temp.path() / "cookies.sqlite"), 0600);
  EXPECT_EQ(mode_of(temp.path() / "storage"), 0700);
  EXPECT_EQ(mode_of(temp.path() / "storage" / "origin"), 0700);
  ::umask(original);
}

TEST(PrivateFiles, TheApplicationsFoldersAnOlderVersionLeftOpenBecomePrivate) {
  TempFolder home("tarn-private");
  const std::string id = "com.example.app";
  ScopedEnv env_home("HOME", home.path().string());
  ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").string());
  ScopedEnv data("XDG_DATA_HOME", (home.path() / "data").string());
  ScopedEnv cache("XDG_CACHE_HOME", (home.path() / "cache").string());
  ScopedEnv state("XDG_STATE_HOME", (home.path() / "state").string());
  struct Case {
    fs::path folder;
    mode_t before, after;
  } cases[] = {
      {home.path() / "config" / id, 0755, 0700},
      {home.path() / "data" / id, 0775, 0700},
      {home.path() / "state" / id, 0750, 0700},
      {home.path() / "state" / id / "logs", 0777, 0700},
      // Not the application's: the user's folders around them stay as they are.
      {home.path() / "data", 0755, 0755},
      {home.path() / "data" / id / "storage", 0755, 0755},  // closed by the folder around it
  };
  for (const auto& c : cases) {
    fs::create_directories(c.folder);
    ::chmod(c.folder.c_str(), c.before);
  }
  // A file where a folder should be, and a missing folder, are left alone.
  fs::create_directories(home.path() / "cache");
  std::ofstream(home.path() / "cache" / id) << "not a folder";
  ::chmod((home.path() / "cache" / id).c_str(), 0644);

  testing::FakeBackend backend;
  make_app_folders_private(backend, id);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    EXPECT_EQ(mode_of(c.folder), c.after);
  }
  EXPECT_EQ(mode_of(home.path() / "cache" / id), 0644);
  fs::remove_all(home.path() / "config" / id);
  make_app_folders_private(backend, id);
  EXPECT_FALSE(fs::exists(home.path() / "config" / id));
}

}  // namespace
}  // namespace tarn
