#include "support/NotificationServer.h"

#include "support/Command.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

namespace varek::testkit {

namespace {

std::vector<nlohmann::json> readRecord(const std::string& path) {
    std::vector<nlohmann::json> entries;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        // A line the server is still writing has no end yet and is skipped.
        if (auto entry = nlohmann::json::parse(line, nullptr, false); !entry.is_discarded()) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

void control(const std::string& method, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"dbus-send",          "--session",
                                  "--print-reply",      "--dest=org.freedesktop.Notifications",
                                  "/org/varek/TestKit", "org.varek.TestKit.NotificationServer." + method};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = runCommand(argv);
    if (result.exitStatus != 0) throw std::runtime_error("notification server control failed: " + result.output);
}

} // namespace

NotificationServer::~NotificationServer() { stop(); }

void NotificationServer::start(const std::string& capabilities) {
    stop();
    process_ = std::make_unique<ServerProcess>(
        std::vector<std::string>{"/usr/bin/python3", testkitScriptDir() + "/notification-server", "--lifeline",
                                 "--capabilities=" + capabilities});
}

void NotificationServer::stop() { process_.reset(); }

std::string NotificationServer::recordFile() const {
    if (!process_) throw std::logic_error("the notification server is not running");
    return process_->value("record");
}

std::vector<ReceivedNotification> NotificationServer::notifications() const {
    std::vector<ReceivedNotification> result;
    for (const auto& entry : readRecord(recordFile())) {
        if (entry.value("call", "") != "Notify") continue;
        ReceivedNotification notification;
        notification.id = entry.at("id").get<std::uint32_t>();
        notification.appName = entry.at("app_name").get<std::string>();
        notification.replacesID = entry.at("replaces_id").get<std::uint32_t>();
        notification.summary = entry.at("summary").get<std::string>();
        notification.body = entry.at("body").get<std::string>();
        notification.actions = entry.at("actions").get<std::vector<std::string>>();
        for (const auto& [key, value] : entry.at("hints").items()) {
            notification.hints[key] = value.is_string() ? value.get<std::string>() : value.dump();
        }
        result.push_back(std::move(notification));
    }
    return result;
}

std::vector<std::uint32_t> NotificationServer::closedIDs() const {
    std::vector<std::uint32_t> result;
    for (const auto& entry : readRecord(recordFile())) {
        if (entry.value("call", "") == "CloseNotification") result.push_back(entry.at("id").get<std::uint32_t>());
    }
    return result;
}

std::vector<LauncherEntryUpdate> NotificationServer::launcherUpdates() const {
    std::vector<LauncherEntryUpdate> result;
    for (const auto& entry : readRecord(recordFile())) {
        if (entry.value("signal", "") != "LauncherEntry.Update") continue;
        LauncherEntryUpdate update;
        update.applicationURI = entry.at("app_uri").get<std::string>();
        const auto& properties = entry.at("properties");
        if (properties.contains("count") && properties["count"].is_number_integer()) {
            update.count = properties["count"].get<std::int64_t>();
            update.hasCount = true;
        }
        if (properties.contains("count-visible") && properties["count-visible"].is_boolean()) {
            update.countVisible = properties["count-visible"].get<bool>();
            update.hasCountVisible = true;
        }
        result.push_back(update);
    }
    return result;
}

void NotificationServer::clear() const { std::ofstream(recordFile(), std::ios::trunc); }

void NotificationServer::invokeAction(std::uint32_t id, const std::string& actionKey) const {
    control("InvokeAction", {"uint32:" + std::to_string(id), "string:" + actionKey});
}

void NotificationServer::holdReplies() const { control("HoldReplies", {}); }

void NotificationServer::releaseReplies() const { control("ReleaseReplies", {}); }

void NotificationServer::dismiss(std::uint32_t id) const { control("Dismiss", {"uint32:" + std::to_string(id)}); }

} // namespace varek::testkit
