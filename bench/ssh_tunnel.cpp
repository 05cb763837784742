/*
 * Starts a private sshd and an ssh client as child processes, so that a loopback port leads
 * through both to the target port. The constructor first makes the keys, since the two
 * configurations refer to them, then starts the server, and last the client, which needs the
 * server to be listening. Each start writes its configuration into the temporary folder and waits
 * until its port takes a connection.
 */
#include "ssh_tunnel.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "support/connection.h"
#include "support/wait.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

// As root, sshd would need a user and a folder that only its installation makes. It takes no login
// as "nobody".
const passwd& ServerUser() {
  // The entry is static storage that a later getpw call may overwrite, so use it before another
  // lookup.
  const passwd* user = geteuid() == 0 ? getpwnam("daemon") : getpwuid(geteuid());
  if (!user) throw std::runtime_error("there is no user to run sshd as");
  return *user;
}

}  // namespace

SshTunnel::SshTunnel(uint16_t target_port) {
  const std::string target = "127.0.0.1:" + std::to_string(target_port);
  MakeKey("host_key");
  MakeKey("user_key");
  StartServer(target);
  StartClient(target);
}

void SshTunnel::AwaitListening(const support::ChildProcess& program, uint16_t port) const {
  const auto listens = [port] { return support::Connection::Dial(port) != nullptr; };
  // Running() is asked again because the wait also ends when the program dies, and another process
  // might answer on the port.
  if (support::WaitUntil([&] { return !program.Running() || listens(); }) && program.Running())
    return;
  throw std::runtime_error("the ssh tunnel did not come up:\n" + server_->Output() +
                           (client_ ? client_->Output() : ""));
}

void SshTunnel::MakeKey(const std::string& name) const {
  support::ChildProcess tool(
      {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir_.Path(name)});
  if (tool.Wait() != 0) throw std::runtime_error("ssh-keygen failed:\n" + tool.Output());
}

void SshTunnel::StartServer(const std::string& target) {
  std::ostringstream settings;
  settings << "ListenAddress 127.0.0.1:" << server_port_.port() << "\n"
           << "HostKey " << dir_.Path("host_key") << "\n"
           << "AuthorizedKeysFile " << dir_.Path("user_key.pub") << "\n"
           << "AuthenticationMethods publickey\nStrictModes no\nPidFile none\n"
           << "MaxSessions 0\nAllowTcpForwarding local\nPermitOpen " << target << "\n";

  // Copies, because the server's user may have no way to the unpacked ones. Only newer releases
  // have the two helpers.
  const char* const named = std::getenv("SSHD_PREFIX");
  const fs::path prefix = named ? named : "/usr";
  fs::copy_file(prefix / "sbin/sshd", dir_.Path("sshd"));
  for (const auto& [setting, helper] :
       {std::pair("SshdSessionPath", "sshd-session"), std::pair("SshdAuthPath", "sshd-auth")}) {
    // An sshd without the helper would refuse its setting as unknown and not start, so the setting
    // depends on the file.
    if (!fs::exists(prefix / "lib/openssh" / helper)) continue;
    fs::copy_file(prefix / "lib/openssh" / helper, dir_.Path(helper));
    settings << setting << " " << dir_.Path(helper) << "\n";
  }

  std::vector<std::string> command = {dir_.Path("sshd"), "-D", "-e", "-f",
                                      dir_.Write("sshd_config", settings.str())};
  if (const passwd& user = ServerUser(); user.pw_uid != geteuid()) {
    // Only a run as root gets here. The private host key is readable by its owner alone, so sshd
    // could not load it as another user. The user_key stays with the caller, who runs the client.
    for (const char* name : {".", "host_key", "user_key.pub", "sshd_config"}) {
      if (chown(dir_.Path(name).c_str(), user.pw_uid, user.pw_gid) != 0) {
        throw std::runtime_error("cannot hand sshd its files");
      }
    }
    // The change of user would clear the parent death signal, which "keep" restores.
    command.insert(command.begin(),
                   {"setpriv", "--reuid", std::to_string(user.pw_uid), "--regid",
                    std::to_string(user.pw_gid), "--clear-groups", "--pdeathsig", "keep"});
  }
  AwaitListening(server_.emplace(command), server_port_.port());
}

void SshTunnel::StartClient(const std::string& target) {
  std::ostringstream settings;
  // An sshd without root rights can log in only the user it runs as.
  settings << "User " << ServerUser().pw_name << "\nPort " << server_port_.port() << "\n"
           << "IdentityFile " << dir_.Path("user_key") << "\nIdentitiesOnly yes\n"
           << "UserKnownHostsFile "
           << dir_.Write("known_hosts", "bench " + support::ReadFile(dir_.Path("host_key.pub")))
           << "\nHostKeyAlias bench\nBatchMode yes\nExitOnForwardFailure yes\n";
  const std::vector<std::string> command = {
      "ssh",      "-F", dir_.Write("ssh_config", settings.str()),
      "-N",       "-L", "127.0.0.1:" + std::to_string(port()) + ":" + target,
      "127.0.0.1"};
  // ssh opens its local port only after the login, so a connection here also shows that the keys
  // were accepted.
  AwaitListening(client_.emplace(command), port());
}

}  // namespace bench
