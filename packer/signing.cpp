#include "packer/signing.h"

#include "packer/pack_errors.h"
#include "packer/program_search.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace tallix {
namespace {

constexpr char SIGNING_TOOL[] = "osslsigncode";
// Enough of a key or certificate file to tell PEM from PKCS#12 and to find
// its markers; real ones are a few KiB.
constexpr std::size_t PEM_SNIFF_LIMIT = 1 << 20;
// Exit status of a child whose exec failed, as the shell reports it.
constexpr int EXEC_FAILED = 127;

std::string readHead(const fs::path &file, const char *option) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw BadInput(std::string(option) + " " + file.string() +
                       ": cannot read: " + std::strerror(errno));
    }
    std::string text(PEM_SNIFF_LIMIT, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

bool isPem(const std::string &text) {
    return text.find("-----BEGIN ") != std::string::npos;
}

bool hasPrivateKey(const std::string &pem) {
    return pem.find("PRIVATE KEY-----") != std::string::npos;
}

bool isEncryptedKey(const std::string &pem) {
    return pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
           pem.find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
}

struct ToolResult {
    int status = 0; // exit status, or 128 + signal
    std::string output;
};

// Runs the signing tool in a session of its own: without a controlling
// terminal, a key that needs a password fails instead of waiting for one
// at a prompt nobody sees.
ToolResult runDetached(const std::vector<std::string> &command) {
    std::vector<char *> argv;
    for (const std::string &argument : command) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        throw PackFailure(std::string("cannot start ") + SIGNING_TOOL + ": " +
                          std::strerror(errno));
    }
    pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        int null = ::open("/dev/null", O_RDONLY);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(pipeEnds[1], 1) < 0 ||
            ::dup2(pipeEnds[1], 2) < 0) {
            ::_exit(EXEC_FAILED);
        }
        ::execv(argv[0], argv.data());
        ::_exit(EXEC_FAILED);
    }
    int saved = errno;
    ::close(pipeEnds[1]);
    if (child < 0) {
        ::close(pipeEnds[0]);
        throw PackFailure(std::string("cannot start ") + SIGNING_TOOL + ": " +
                          std::strerror(saved));
    }
    ToolResult result;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (got > 0) {
            result.output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            throw PackFailure(std::string("waiting for ") + SIGNING_TOOL + ": " +
                              std::strerror(errno));
        }
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    while (!result.output.empty() &&
           (result.output.back() == '\n' || result.output.back() == '\r')) {
        result.output.pop_back();
    }
    return result;
}

} // namespace

void signLauncher(const fs::path &executable, const SigningOptions &options) {
    std::optional<fs::path> tool = findOnPath(SIGNING_TOOL);
    if (!tool) {
        throw PackFailure("cannot sign " + executable.string() + ": " + SIGNING_TOOL +
                          " is not on PATH (install the osslsigncode package)");
    }
    const std::string certificate = options.certificate.string();
    const std::string certificateText = readHead(options.certificate, "--sign-cert");
    std::vector<std::string> command = {tool->string(), "sign"};
    std::string keyText;
    if (options.key) {
        if (!isPem(certificateText)) {
            throw BadInput("--sign-cert " + certificate +
                           ": with --sign-key the certificate must be PEM (a PKCS#12 bundle "
                           "carries its own key; leave out --sign-key)");
        }
        keyText = readHead(*options.key, "--sign-key");
        if (!hasPrivateKey(keyText)) {
            throw BadInput("--sign-key " + options.key->string() + ": holds no PEM private key");
        }
        command.insert(command.end(), {"-certs", certificate, "-key", options.key->string()});
    } else if (isPem(certificateText)) {
        if (!hasPrivateKey(certificateText)) {
            throw BadInput("--sign-cert " + certificate +
                           ": a PEM certificate without its private key; give the key with "
                           "--sign-key");
        }
        keyText = certificateText;
        command.insert(command.end(), {"-certs", certificate, "-key", certificate});
    } else {
        command.insert(command.end(), {"-pkcs12", certificate});
    }
    if (options.passwordFile) {
        command.insert(command.end(), {"-readpass", options.passwordFile->string()});
    } else if (isEncryptedKey(keyText)) {
        throw BadInput(
            (options.key ? "--sign-key " + options.key->string() : "--sign-cert " + certificate) +
            ": the private key is encrypted; give its password with --sign-pass-file");
    } else {
        // An unprotected PKCS#12 bundle has the empty password.
        command.insert(command.end(), {"-pass", ""});
    }
    // A fixed signing time keeps a signed build reproducible when asked to.
    if (const char *epoch = std::getenv("SOURCE_DATE_EPOCH");
        epoch != nullptr && *epoch != '\0' &&
        std::string(epoch).find_first_not_of("0123456789") == std::string::npos) {
        command.insert(command.end(), {"-time", epoch});
    }
    // No timestamp server: signing works offline. Authenticode without a
    // timestamp is valid only while the certificate is.
    fs::path signedCopy = executable;
    signedCopy += ".signed";
    command.insert(command.end(),
                   {"-h", "sha256", "-in", executable.string(), "-out", signedCopy.string()});

    std::error_code ignored;
    fs::remove(signedCopy, ignored);
    ToolResult result = runDetached(command);
    if (result.status != 0 || !fs::is_regular_file(signedCopy)) {
        fs::remove(signedCopy, ignored);
        bool bundle = !isPem(certificateText);
        throw PackFailure(std::string(SIGNING_TOOL) + " could not sign the launcher with " +
                          certificate + " (exit status " + std::to_string(result.status) + ")" +
                          (result.output.empty() ? "" : ":\n" + result.output) +
                          (bundle && !options.passwordFile
                               ? "\n(a password-protected bundle needs --sign-pass-file)"
                               : ""));
    }
    std::error_code error;
    fs::rename(signedCopy, executable, error);
    if (error) {
        fs::remove(signedCopy, ignored);
        throw PackFailure("cannot sign " + executable.string() + ": " + error.message());
    }
}

} // namespace tallix
