// A stand-in game client for the launch tests: writes what it was started
// with to "launch-record.txt" in its working folder and exits.
//
//   cwd=<working folder>
//   arg=<one line per argument after the program name>
//   fds=<open descriptors besides the one listing them>
//
// The record is written to a temporary name and renamed, so a reader never
// sees half of it.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <algorithm>
#include <vector>

int main(int argc, char** argv) {
  std::string record;
  char cwd[4096];
  record += "cwd=" + std::string(getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  for (int i = 1; i < argc; ++i) record += "arg=" + std::string(argv[i]) + "\n";
  std::vector<int> open;
  if (DIR* d = opendir("/proc/self/fd")) {
    const int own = dirfd(d);
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) open.push_back(std::atoi(e->d_name));
    closedir(d);
  }
  std::sort(open.begin(), open.end());
  std::string fds;
  for (int fd : open) fds += (fds.empty() ? "" : ",") + std::to_string(fd);
  record += "fds=" + fds + "\n";
  FILE* f = std::fopen("launch-record.txt.tmp", "w");
  if (!f) return 1;
  std::fputs(record.c_str(), f);
  std::fclose(f);
  return std::rename("launch-record.txt.tmp", "launch-record.txt") == 0 ? 0 : 1;
}
