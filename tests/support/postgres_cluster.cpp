#include "tests/support/postgres_cluster.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <thread>

namespace support {
namespace fs = std::filesystem;

namespace {

constexpr const char* kUser = "eep25";

bool Executable(const fs::path& p) { return access(p.c_str(), X_OK) == 0; }

bool HasAll(const fs::path& bin) {
  return Executable(bin / "initdb") && Executable(bin / "pg_ctl") && Executable(bin / "postgres");
}

}  // namespace

fs::path PostgresCluster::FindBinaries(std::string* why) {
  if (const char* own = std::getenv("EEP25_POSTGRES_BIN"); own && *own) {
    if (HasAll(own)) return own;
    if (why) *why = std::string("EEP25_POSTGRES_BIN=") + own + " holds no initdb, pg_ctl and postgres";
    return {};
  }
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec))
    if (HasAll(entry.path() / "bin")) found.push_back(entry.path() / "bin");
  if (found.empty()) {
    if (why) *why = "no PostgreSQL server here (/usr/lib/postgresql/N/bin; Debian package postgresql)";
    return {};
  }
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return std::atoi(a.parent_path().filename().c_str()) < std::atoi(b.parent_path().filename().c_str());
  });
  return found.back();
}

// Runs a program of the cluster (as `nobody` when we are root), its output
// in the folder's log; false with the log's tail.
bool PostgresCluster::Run(const std::vector<std::string>& argv, std::string* why) const {
  std::vector<std::string> full;
  if (asNobody_) full = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
  full.insert(full.end(), argv.begin(), argv.end());
  const fs::path log = folder_ / "commands.log";
  const pid_t child = fork();
  if (child < 0) {
    if (why) *why = "fork failed";
    return false;
  }
  if (child == 0) {
    FILE* out = std::freopen(log.c_str(), "a", stdout);
    if (out) dup2(fileno(stdout), 2);
    setenv("LC_ALL", "C", 1);
    std::vector<char*> args;
    for (auto& a : full) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (why) {
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > 2000) text = text.substr(text.size() - 2000);
    *why = full[asNobody_ ? 5 : 0] + " failed: " + text;
  }
  return false;
}

bool PostgresCluster::Start(std::string* why, bool durable) {
  if (running_) return true;
  bin_ = FindBinaries(why);
  if (bin_.empty()) return false;
  asNobody_ = geteuid() == 0;
  if (asNobody_ && (getpwnam("nobody") == nullptr || !Executable("/usr/bin/setpriv"))) {
    if (why) *why = "running as root, without user nobody or /usr/bin/setpriv to run the server as";
    return false;
  }
  std::string pattern = (fs::temp_directory_path() / "eep25-pg-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    if (why) *why = "mkdtemp failed";
    return false;
  }
  folder_ = pattern;
  if (asNobody_) {
    const passwd* nobody = getpwnam("nobody");
    if (chown(folder_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      if (why) *why = "chown of " + folder_.string() + " failed";
      return false;
    }
  }
  const fs::path data = folder_ / "data";
  if (!Run({(bin_ / "initdb").string(), "-D", data.string(), "-U", kUser, "--auth=trust", "--encoding=UTF8",
            "--locale=C", "--no-sync"},
           why))
    return false;
  {
    std::ofstream conf(data / "postgresql.conf", std::ios::app);
    conf << "\nlisten_addresses = ''\n"
         << "unix_socket_directories = '" << folder_.string() << "'\n"
         << "max_connections = 100\n"
         << (durable ? "" : "fsync = off\nfull_page_writes = off\nsynchronous_commit = off\n");
  }
  if (!Run({(bin_ / "pg_ctl").string(), "-D", data.string(), "-l", (folder_ / "server.log").string(), "-w", "-t",
            "60", "start"},
           why))
    return false;
  running_ = true;
  return true;
}

void PostgresCluster::Stop() {
  if (folder_.empty()) return;
  if (running_) {
    std::string ignored;
    Run({(bin_ / "pg_ctl").string(), "-D", (folder_ / "data").string(), "-m", "immediate", "-w", "stop"}, &ignored);
    running_ = false;
  }
  std::error_code ec;
  fs::remove_all(folder_, ec);
  folder_.clear();
}

std::string PostgresCluster::Url(const std::string& database) const {
  return "postgresql:///" + database + "?host=" + folder_.string() + "&user=" + kUser;
}

std::string PostgresCluster::NewDatabase(std::string* why) {
  const std::string name = "eep25_" + std::to_string(++databases_);
  if (!Exec("postgres", "CREATE DATABASE " + name, nullptr, why)) return {};
  return Url(name);
}

bool PostgresCluster::Exec(const std::string& database, const std::string& sql, std::string* firstCell,
                           std::string* why) const {
  PGconn* conn = PQconnectdb(Url(database).c_str());
  bool ok = PQstatus(conn) == CONNECTION_OK;
  if (!ok) {
    if (why) *why = PQerrorMessage(conn);
  } else {
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok && why) *why = PQresultErrorMessage(result);
    if (ok && firstCell) *firstCell = PQntuples(result) > 0 && PQnfields(result) > 0 ? PQgetvalue(result, 0, 0) : "";
    PQclear(result);
  }
  PQfinish(conn);
  return ok;
}

bool PostgresCluster::WaitForSessions(const std::string& database, int sessions, std::string* why) const {
  PGconn* conn = PQconnectdb(Url(database).c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    if (why) *why = PQerrorMessage(conn);
    PQfinish(conn);
    return false;
  }
  const std::string sql =
      "SELECT COUNT(*) FROM pg_stat_activity WHERE backend_type = 'client backend' AND pid <> pg_backend_pid() "
      "AND datname = '" + database + "'";
  // Not a sleep: the server's own view, asked until it has ended the
  // sessions (a bound only so that a fault cannot hang the test).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool done = false;
  while (!done && std::chrono::steady_clock::now() < give_up) {
    PGresult* result = PQexec(conn, sql.c_str());
    done = PQresultStatus(result) == PGRES_TUPLES_OK && std::atoi(PQgetvalue(result, 0, 0)) <= sessions;
    PQclear(result);
    if (!done) std::this_thread::yield();
  }
  PQfinish(conn);
  if (!done && why) *why = "sessions still open after 30 s";
  return done;
}

}  // namespace support
