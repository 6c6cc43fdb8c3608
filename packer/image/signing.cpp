#include "packer/image/signing.h"

#include "packer/support/host_system.h"
#include "packer/support/pack_errors.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace tallix {
namespace {

constexpr char SIGNING_TOOL[] = "osslsigncode";
#ifdef _WIN32
constexpr char WINDOWS_SIGNING_TOOL[] = "signtool";
constexpr char NO_SIGNING_TOOL[] = "neither osslsigncode.exe nor signtool.exe is on PATH (install "
                                   "osslsigncode, or the Windows SDK for signtool)";
#else
constexpr char NO_SIGNING_TOOL[] = "osslsigncode is not on PATH (install the osslsigncode package)";
#endif
// Enough of a key or certificate file to tell PEM from PKCS#12 and to find
// its markers; real ones are a few KiB.
constexpr std::size_t PEM_SNIFF_LIMIT = 1 << 20;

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

#ifdef _WIN32
// First line of a password file.
std::string readPassword(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

// The Windows SDK's signer: a PKCS#12 bundle only, signing a copy in place.
std::vector<std::string> signtoolCommand(const fs::path &tool, const SigningOptions &options,
                                         const std::string &certificateText, const fs::path &copy) {
    if (options.key || isPem(certificateText)) {
        throw BadInput("--sign-cert " + options.certificate.string() +
                       ": signtool.exe signs with a PKCS#12 bundle only; convert the PEM files "
                       "(openssl pkcs12 -export) or put osslsigncode.exe on PATH");
    }
    std::vector<std::string> command = {tool.string(), "sign", "/fd",
                                        "sha256",      "/f",   options.certificate.string()};
    if (options.passwordFile) {
        command.insert(command.end(), {"/p", readPassword(*options.passwordFile)});
    }
    command.push_back(copy.string());
    return command;
}
#endif

// Replaces `executable` by the signed copy, or reports why there is none.
void finishSigning(const fs::path &executable, const fs::path &signedCopy,
                   const ProgramResult &result, const char *tool, const SigningOptions &options,
                   const std::string &certificateText) {
    std::error_code ignored;
    if (result.status != 0 || !fs::is_regular_file(signedCopy)) {
        fs::remove(signedCopy, ignored);
        bool bundle = !isPem(certificateText);
        throw PackFailure(std::string(tool) + " could not sign the launcher with " +
                          options.certificate.string() + " (exit status " +
                          std::to_string(result.status) + ")" +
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

} // namespace

void signLauncher(const fs::path &executable, const SigningOptions &options) {
    std::optional<fs::path> tool = findOnPath(SIGNING_TOOL);
    const std::string certificate = options.certificate.string();
    const std::string certificateText = readHead(options.certificate, "--sign-cert");
    fs::path signedCopy = executable;
    signedCopy += ".signed";
    std::error_code ignored;
    fs::remove(signedCopy, ignored);
#ifdef _WIN32
    if (!tool) {
        if (std::optional<fs::path> signtool = findOnPath(WINDOWS_SIGNING_TOOL)) {
            std::vector<std::string> command =
                signtoolCommand(*signtool, options, certificateText, signedCopy);
            fs::copy_file(executable, signedCopy, ignored);
            finishSigning(executable, signedCopy, runProgram(command), "signtool", options,
                          certificateText);
            return;
        }
    }
#endif
    if (!tool) {
        throw PackFailure("cannot sign " + executable.string() + ": " + NO_SIGNING_TOOL);
    }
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
    command.insert(command.end(),
                   {"-h", "sha256", "-in", executable.string(), "-out", signedCopy.string()});
    finishSigning(executable, signedCopy, runProgram(command), SIGNING_TOOL, options,
                  certificateText);
}

} // namespace tallix
