/*
 * Installs and removes a systemd unit by writing its file and running systemctl. Install builds
 * the text, refuses an occupied path, writes the file, then reloads and enables, deleting the file
 * again if either step fails. Uninstall stops the service, checks that it is no longer active,
 * disables it, deletes the file and reloads. Steps report an InstallResult that is true on success
 * and keeps refused access apart from other failures.
 */
#include "platform/service/ServiceInstaller.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace platform::service {

namespace {

using Failure = InstallResult::Failure;

InstallResult Failed(Failure failure, std::string error) {
    return {failure, std::move(error)};
}

// A read-only file system counts as denied too, so it is reported as AccessDenied rather than
// Other.
bool IsDenied(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

InstallResult FileFailure(const std::string& what, int error) {
    return Failed(IsDenied(error) ? Failure::AccessDenied : Failure::Other,
                  what + ": " + std::strerror(error));
}

// A variable that is set but empty counts as unset and gives the fallback.
std::string FromEnvironment(const char* name, const char* fallback) {
    const char* value = getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// Percent signs start specifiers in every unit setting.
std::string EscapeSpecifiers(const std::string& text) {
    // For example, /opt/50%/app becomes /opt/50%%/app.
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%') {
            out += '%';
        }
    }
    return out;
}

struct CommandResult {
    int exitStatus = -1;  // -1: not started, or ended by a signal
    std::string output;   // standard output and error together
};

// Starts argv[0] (searched on PATH) without a shell and waits for it.
CommandResult RunCommand(const std::vector<std::string>& args) {
    CommandResult result;
    int channel[2];
    // Close-on-exec keeps both pipe ends out of the started program; the copies made by dup2 lack
    // the flag, so its output and error stay connected.
    if (pipe2(channel, O_CLOEXEC) != 0) {
        result.output = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, channel[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, channel[1], STDERR_FILENO);

    // The pointers refer to the strings in args, which outlive the call; the list must end with a
    // null pointer.
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawnp returns the error number itself, so the message uses spawned and not errno.
    int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end open, the read loop would never see the end of the
    // output.
    close(channel[1]);
    if (spawned != 0) {
        close(channel[0]);
        result.output = "could not start " + args[0] + ": " + std::strerror(spawned);
        return result;
    }

    // The output is read to its end before waitpid: a child blocked on a full pipe would not exit,
    // and both sides would wait forever.
    char buffer[1024];
    for (;;) {
        ssize_t n = read(channel[0], buffer, sizeof buffer);
        if (n > 0) {
            // Enough of it to say what went wrong.
            if (result.output.size() < 4096) {
                // The size is tested before appending, so up to 4095 + 1024 = 5119 bytes are kept.
                // Later output is still read, then dropped, so that the child can finish.
                result.output.append(buffer, static_cast<size_t>(n));
            }
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(channel[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return result;
        }
    }
    // A child ended by a signal leaves exitStatus at -1.
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    }
    while (!result.output.empty() &&
           (result.output.back() == '\n' || result.output.back() == '\r')) {
        result.output.pop_back();
    }
    return result;
}

// Writes the file under a temporary name first, so that nobody ever reads half a unit.
InstallResult WriteFileAtomically(const std::string& path, const std::string& text) {
    // The temporary name is in the same folder because rename cannot cross file systems.
    std::string temporary = path + ".tmp" + std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return FileFailure("Could not create " + temporary, errno);
    }
    size_t written = 0;
    while (written < text.size()) {
        // write may take fewer bytes than offered, so the loop goes on from the count reached so
        // far.
        ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Saved first, because close and unlink may change errno.
            int error = errno;
            close(fd);
            unlink(temporary.c_str());
            return FileFailure("Could not write " + temporary, error);
        }
        written += static_cast<size_t>(n);
    }
    // Flushed before the rename, so that after a crash the final name does not lead to an
    // incomplete file.
    if (fsync(fd) != 0 || close(fd) != 0) {
        int error = errno;
        unlink(temporary.c_str());
        return FileFailure("Could not write " + temporary, error);
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        unlink(temporary.c_str());
        return FileFailure("Could not create " + path, error);
    }
    return {};
}

}  // namespace

// An argument that is not empty wins over the environment variable, which wins over the built-in
// default.
ServiceInstaller::ServiceInstaller(std::string unitDir, std::string systemctl)
    : unitDir_(unitDir.empty() ? FromEnvironment("QM_SYSTEMD_UNIT_DIR", kDefaultUnitDir)
                               : std::move(unitDir)),
      systemctl_(systemctl.empty() ? FromEnvironment("QM_SYSTEMCTL", "systemctl")
                                   : std::move(systemctl)) {}

std::string ServiceInstaller::UnitPath() const {
    std::string path = unitDir_;
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    return path + kUnitName;
}

// Gives an empty text for a path it will not put in a unit, which Install turns into an error. The
// path must be absolute and end in a file name.
std::string ServiceInstaller::UnitText(const std::string& programPath) {
    if (programPath.empty() || programPath[0] != '/' || programPath.back() == '/') {
        return {};
    }
    // As unsigned values, UTF-8 bytes from 0x80 up pass; a signed char would make them negative
    // and so less than 0x20.
    for (unsigned char c : programPath) {
        // A line break would end the setting and start another one of the path's choosing.
        if (c < 0x20 || c == 0x7f || c == '\\') {
            return {};
        }
    }
    // /usr/bin/app gives /usr/bin, while /app gives an empty string, which stands for the root.
    std::string folder = programPath.substr(0, programPath.rfind('/'));
    if (folder.empty()) {
        folder = "/";
    }
    // ExecStart takes a quoted word; within it a dollar sign would start a variable.
    std::string command;
    // Percent signs are doubled first, and the escapes added here contain none: /a$b"c% becomes
    // /a$$b\"c%%.
    for (char c : EscapeSpecifiers(programPath)) {
        if (c == '"') {
            command += '\\';
        } else if (c == '$') {
            command += '$';
        }
        command += c;
    }
    return std::string("[Unit]\n") + "Description=" + kServiceName + " live chat server\n" +
           "After=network.target\n" + "\n" + "[Service]\n" + "Type=simple\n" + "ExecStart=\"" +
           command + "\"\n" + "WorkingDirectory=" + EscapeSpecifiers(folder) + "\n" +
           "Restart=on-failure\n" +
           // Every connection, agent or visitor, holds a descriptor; 10,000 agents need more
           // than the usual 1,024.
           "LimitNOFILE=65536\n" +
           // Holds the pipe socket at its default place.
           "RuntimeDirectory=quillmere\n" + "\n" + "[Install]\n" + "WantedBy=multi-user.target\n";
}

// Success is exit status 0 alone; otherwise the command line, the status and the output are joined
// into one message.
InstallResult ServiceInstaller::RunSystemctl(const std::string& verb, bool withUnit) const {
    std::vector<std::string> args{systemctl_, verb};
    if (withUnit) {
        args.push_back(kUnitName);
    }
    CommandResult run = RunCommand(args);
    if (run.exitStatus == 0) {
        return {};
    }
    std::string text = "\"";
    for (const std::string& arg : args) {
        // Comparing addresses finds the first argument, which gets no space before it.
        text += (&arg == &args.front() ? "" : " ") + arg;
    }
    text += "\" failed";
    // At -1 there is no status to report, and the output may hold the reason the program did not
    // start.
    if (run.exitStatus > 0) {
        text += " with exit status " + std::to_string(run.exitStatus);
    }
    if (!run.output.empty()) {
        text += ": " + run.output;
    }
    // systemctl's own words when polkit or the bus refuses the caller.
    bool denied = run.output.find("Access denied") != std::string::npos ||
                  run.output.find("authentication required") != std::string::npos;
    return Failed(denied ? Failure::AccessDenied : Failure::Other, text);
}

InstallResult ServiceInstaller::Install(const std::string& programPath) const {
    std::string text = UnitText(programPath);
    if (text.empty()) {
        return Failed(Failure::Other,
                      "The program path \"" + programPath + "\" cannot be used in a unit file");
    }
    const std::string unit = UnitPath();
    struct stat info {};
    // lstat does not follow links, so even a symbolic link to nowhere counts as installed and is
    // left alone.
    if (lstat(unit.c_str(), &info) == 0) {
        return Failed(Failure::AlreadyInstalled, std::string("The service ") + kServiceName +
                                                     " is installed already (" + unit +
                                                     "); uninstall it first.");
    }
    if (InstallResult written = WriteFileAtomically(unit, text); !written) {
        return written;
    }
    // systemd has to reread its unit files before it reliably sees the new one.
    InstallResult result = RunSystemctl("daemon-reload", false);
    if (result) {
        result = RunSystemctl("enable", true);
        if (!result) {
            // Takes the new unit back and has systemd forget it. The outcome of this reload is
            // ignored, so that the caller gets the reason enable failed.
            unlink(unit.c_str());
            RunSystemctl("daemon-reload", false);
            return result;
        }
    } else {
        // The reload itself has just failed, so it is not repeated after the file is deleted.
        unlink(unit.c_str());
    }
    return result;
}

InstallResult ServiceInstaller::Uninstall() const {
    const std::string unit = UnitPath();
    struct stat info {};
    if (lstat(unit.c_str(), &info) != 0) {
        return errno == ENOENT
                   ? Failed(Failure::NotInstalled, std::string("The service ") + kServiceName +
                                                       " is not installed (" + unit + ")")
                   : FileFailure("Could not examine " + unit, errno);
    }
    // A stop that fails (say, the unit was never loaded) matters only if the service still runs.
    InstallResult stopped = RunSystemctl("stop", true);
    // is-active exits with 0 for an active unit, so here success means that the service still runs
    // and nothing may be removed yet.
    if (RunSystemctl("is-active", true)) {
        return Failed(stopped.failure == Failure::AccessDenied ? Failure::AccessDenied
                                                               : Failure::StillRunning,
                      stopped ? std::string("The service is still active") : stopped.error);
    }
    // Disabling comes before the deletion, while systemctl can still find the unit; if it fails,
    // the file stays and Uninstall can be run again.
    if (InstallResult result = RunSystemctl("disable", true); !result) {
        return result;
    }
    // A file that has vanished in the meantime is the result wanted, so ENOENT is no failure.
    if (unlink(unit.c_str()) != 0 && errno != ENOENT) {
        return FileFailure("Could not remove " + unit, errno);
    }
    return RunSystemctl("daemon-reload", false);
}

// readlink adds no terminating null, so the string is built from the returned length. A failure
// gives an empty path, which UnitText refuses.
std::string CurrentProgramPath() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace platform::service
