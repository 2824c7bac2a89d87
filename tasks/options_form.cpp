#include "tasks/options_form.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "links/text_helpers.h"
#include "workspace/app_settings.h"

namespace pellix {

namespace {

constexpr std::uint32_t kDefaultURLHistory = 20;
constexpr std::uint32_t kDefaultFileHistory = 10;

bool BlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; }

} // namespace

TOptionsValues TOptionsForm::Read(TPXApp& app)
{
    TOptionsValues values;
    values.zipLast = app.ZipLast();
    values.noAds = app.NoAds();
    values.zipPropertiesFirst = app.TasksViewFirst();
    values.beepOnCompletion = app.BeepOnCompletion();
    values.maxURLHistory = std::to_string(app.MaxURLHistory());
    values.maxFileHistory = std::to_string(app.MaxFileHistory());
    values.tempFolder = app.TempFolder();
    values.downloadsFolder = app.DownloadsFolder();
    values.lastZipFolder = app.LastZipFolder();
    values.zipFolder = app.ZipFolder();
    values.lastUnzipFolder = app.LastUnzipFolder();
    values.unzipFolder = app.UnzipFolder();
    values.useProxy = app.UseProxy();
    values.proxyAddress = app.ProxyAddress();
    values.proxyPort = app.ProxyPort();
    std::tie(values.proxyUserName, values.proxyPassword) = SplitAuthorization(app.ProxyAuthorization());
    values.userAgent = app.StoredUserAgent();
    values.intranetFolder = app.IntranetFolder();
    return values;
}

TOptionsWriteResult TOptionsForm::Write(TPXApp& app, const TOptionsValues& values)
{
    // Checked before anything is written, so a refused folder leaves every setting as it was.
    if (!values.tempFolder.empty() && !app.TempFolderChoice(values.tempFolder))
        return {false, "The folder \"" + values.tempFolder +
                           "\" cannot hold temporary files: it is deleted on exit, and it is or holds your home, "
                           "program, downloads or Intranet folder.\nPlease choose another folder."};
    app.SetZipLast(values.zipLast);
    app.SetTasksViewFirst(values.zipPropertiesFirst);
    app.SetLastZipFolder(values.lastZipFolder);
    app.SetLastUnzipFolder(values.lastUnzipFolder);
    if (!values.lastZipFolder)
        app.SetZipFolder(values.zipFolder);
    if (!values.lastUnzipFolder)
        app.SetUnzipFolder(values.unzipFolder);
    app.SetNoAds(values.noAds);
    app.SetTempFolder(values.tempFolder);
    app.SetDownloadsFolder(values.downloadsFolder);
    app.SetIntranetFolder(values.intranetFolder);
    app.SetBeepOnCompletion(values.beepOnCompletion);
    app.SetUseProxy(values.useProxy);
    app.SetProxyAddress(CleanProxyAddress(values.proxyAddress));
    app.SetProxyPort(TrimProxyText(values.proxyPort));
    app.SetProxyAuthorization(JoinAuthorization(values.proxyUserName, values.proxyPassword));
    app.SetUserAgent(values.userAgent);
    app.SetMaxURLHistory(HistoryCount(values.maxURLHistory, kDefaultURLHistory));
    app.SetMaxFileHistory(HistoryCount(values.maxFileHistory, kDefaultFileHistory));
    return {};
}

std::uint32_t TOptionsForm::HistoryCount(const std::string& text, std::uint32_t fallback)
{
    const std::string trimmed = TrimBlanks(text);
    std::uint32_t value = 0;
    const char* end = trimmed.data() + trimmed.size();
    const auto [rest, error] = std::from_chars(trimmed.data(), end, value);
    if (trimmed.empty() || error != std::errc() || rest != end)
        return fallback;
    return value;
}

std::string TOptionsForm::TrimProxyText(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && BlankOrControl(text[begin]))
        ++begin;
    while (end > begin && BlankOrControl(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string TOptionsForm::CleanProxyAddress(const std::string& text)
{
    std::string address = TrimProxyText(text);
    if (StartsWithText(address, "http://"))
        address.erase(0, 7);
    return address;
}

std::string TOptionsForm::JoinAuthorization(const std::string& userName, const std::string& password)
{
    if (userName.empty() || password.empty())
        return {};
    return userName + ":" + password;
}

std::pair<std::string, std::string> TOptionsForm::SplitAuthorization(const std::string& stored)
{
    const std::size_t colon = stored.find(':');
    if (colon == std::string::npos)
        return {stored, {}};
    return {stored.substr(0, colon), stored.substr(colon + 1)};
}

const std::vector<std::string>& TOptionsForm::UserAgentChoices()
{
    static const std::vector<std::string> choices = {
        "Pellix",
        "Internet Explorer 4.01",
        "Netscape Navigator 4.05",
        "Anonymous",
        "Mozilla/4.0 (compatible; MSIE 4.01; Windows 98)",
        "Mozilla/4.0 (compatible; MSIE 4.01; Windows NT)",
        "Mozilla/4.0 (compatible; MSIE 4.01; Windows 95)",
        "Mozilla/4.06 [en] (Win98; I ;Nav)",
        "Mozilla/4.06 [en] (Win95; I ;Nav)",
        "Mozilla/4.06 [en] (WinNT; I)",
    };
    return choices;
}

std::optional<std::string> TOptionsForm::SystemProxy(const TEnvironment& environment)
{
    const TEnvironment lookup = environment ? environment : [](const char* name) -> std::optional<std::string> {
        if (const char* value = std::getenv(name))
            return std::string(value);
        return std::nullopt;
    };
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"}) {
        const std::optional<std::string> value = lookup(name);
        if (!value)
            continue;
        std::string text = TrimProxyText(*value);
        // "scheme://user:password@host:port/": only host and port are offered.
        std::string defaultPort = "80";
        if (const std::size_t scheme = text.find("://"); scheme != std::string::npos) {
            if (SameText(std::string_view(text).substr(0, scheme), "https"))
                defaultPort = "443";
            text.erase(0, scheme + 3);
        }
        if (const std::size_t slash = text.find('/'); slash != std::string::npos)
            text.erase(slash);
        if (const std::size_t at = text.rfind('@'); at != std::string::npos)
            text.erase(0, at + 1);
        if (text.empty())
            continue;
        const std::size_t bracket = text.rfind(']');
        const std::size_t colon = text.rfind(':');
        const bool hasPort = colon != std::string::npos && (text[0] != '[' || (bracket != std::string::npos && colon > bracket));
        if (!hasPort)
            text += ":" + defaultPort;
        return text;
    }
    return std::nullopt;
}

TProxyParts TOptionsForm::SplitProxy(const std::string& proxy)
{
    std::size_t colon = std::string::npos;
    if (!proxy.empty() && proxy[0] == '[') {
        const std::size_t bracket = proxy.find(']');
        if (bracket != std::string::npos && bracket + 1 < proxy.size() && proxy[bracket + 1] == ':')
            colon = bracket + 1;
    } else {
        colon = proxy.find(':');
    }
    if (colon == std::string::npos)
        return {proxy, {}};
    return {proxy.substr(0, colon), proxy.substr(colon + 1)};
}

std::string TOptionsForm::ProxyOfferText(const std::string& proxy)
{
    return "Pellix has determined that your system uses the following proxy server to access the Internet\n" + proxy +
           "\n\nPellix will most likely also need to use this proxy server to access the Internet\n"
           "Do you want to set this proxy server for Pellix also?";
}

} // namespace pellix
