// A private PostgreSQL server for one test program: a cluster made with
// initdb in a temporary folder and started with pg_ctl, listening only on a
// Unix socket in that folder (no TCP), stopped and removed at the end. As
// root (CI), initdb and the server run as user `nobody` (setpriv), since
// PostgreSQL refuses to run as root; the tests connect as the cluster's
// superuser `eep25` over the socket (trust, the folder being private).
//
//   support::PostgresCluster cluster;
//   std::string why;
//   if (!support::PostgresCluster::FindBinaries(&why).empty()) ... else GTEST_SKIP() << why;
//   ASSERT_TRUE(cluster.Start(&why)) << why;
//   std::string url = cluster.NewDatabase(&why);   // "postgresql:///eep25_1?host=/tmp/…&user=eep25"
//
// Binaries: $EEP25_POSTGRES_BIN, else the newest /usr/lib/postgresql/N/bin
// (Debian's `postgresql`). Only where they are missing may a test skip; a
// cluster that is there but does not start is a failure.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace support {

class PostgresCluster {
 public:
  PostgresCluster() = default;
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;
  ~PostgresCluster() { Stop(); }

  // The folder holding initdb, pg_ctl and postgres; "" with *why when none.
  static std::filesystem::path FindBinaries(std::string* why);

  // Makes and starts the cluster. `durable`: fsync on, as a real server
  // (for benchmarks); off by default, since tests cut no power.
  bool Start(std::string* why, bool durable = false);
  void Stop();
  bool Running() const { return running_; }

  // A libpq URI for `database` on this cluster's socket.
  std::string Url(const std::string& database = "postgres") const;
  // Creates a new, empty database and returns its URL ("" with *why).
  std::string NewDatabase(std::string* why);
  // Runs `sql` on `database`; *firstCell: the first row's first cell, if any.
  bool Exec(const std::string& database, const std::string& sql, std::string* firstCell, std::string* why) const;
  // Returns once no more than `sessions` client sessions are connected to
  // `database` besides the one asking: the server ends a killed client's
  // session as soon as it sees the socket close, but after the kill returns.
  bool WaitForSessions(const std::string& database, int sessions, std::string* why) const;

 private:
  bool Run(const std::vector<std::string>& argv, std::string* why) const;

  std::filesystem::path bin_, folder_;
  bool running_ = false;
  bool asNobody_ = false;
  int databases_ = 0;
};

}  // namespace support
