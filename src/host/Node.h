#pragma once
// Node: the host. It reads the configuration, creates every working object in the order of the
// start-up log, hands each stage the next one and starts them; it keeps the tray icon, its menu
// and the about box. No frame, message or command passes through it.
#include <cstdint>
#include <memory>
#include <string>

#include "agw/EngineLink.h"
#include "beacon/Beacon.h"
#include "beacon/BeaconComposer.h"
#include "console/CommandProcessor.h"
#include "console/ConsoleSessions.h"
#include "console/NodeCommands.h"
#include "digi/BrutusCache.h"
#include "digi/DigiPolicy.h"
#include "digi/Digipeater.h"
#include "digi/PathEditor.h"
#include "digi/Repeater.h"
#include "host/AboutBox.h"
#include "host/ActivityLight.h"
#include "host/Configuration.h"
#include "host/EngineSupervisor.h"
#include "host/Settings.h"
#include "log/LogFloodGuard.h"
#include "log/Logger.h"
#include "node/ConsoleUsers.h"
#include "node/NodeTables.h"
#include "platform/ClientSocket.h"
#include "platform/EventLoop.h"
#include "platform/PopupMenu.h"
#include "platform/TrayIcon.h"
#include "smart/CircuitTable.h"
#include "view/TrafficLog.h"
#include "view/TrafficView.h"
#include "view/ViewOutput.h"
#include "worm/TunnelRouter.h"

namespace kestrel {

constexpr std::uint32_t TrayMessageId = 3022;

class Node {
public:
    struct Options {
        // The directory KESTREL.INI is looked up in; the process's current directory when empty.
        std::string workingDirectory;
        bool trayStatusLine = false;
        // The engine connection; a TCP socket when none is given.
        std::unique_ptr<ClientSocket> linkSocket;
        // Where the traffic view is written (standard output); none when negative. [KESTREL]
        // TRAFFICLOG writes it to a file as well, with or without this.
        int trafficViewFd = -1;
        // The INI file to read, of any name; when empty, KESTREL.INI of the working directory.
        std::string configFile{};
    };

    Node(EventLoop& loop, Options options);
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    Logger& Log() { return log_; }
    const Logger& Log() const { return log_; }

    // Reads the configuration, builds the node and starts it.
    void Start();
    // The last line of a run.
    void Stop();

    // The tray's message: a right-button press opens the menu.
    void OnTrayMessage(std::uintptr_t wParam, std::intptr_t lParam);

    // What the configuration gave.
    const Settings& Config() const { return configuration_.Values(); }
    bool IniFound() const { return iniFound_; }
    // The listeners, lists and modes the configuration built.
    NodeTables& Tables() { return tables_; }
    const NodeTables& Tables() const { return tables_; }
    ConsoleUsers& Users() { return users_; }

    EngineLink* Link() { return link_.get(); }
    BrutusCache* Brutus() { return brutus_.get(); }
    CommandProcessor* Processor() { return processor_.get(); }
    // None when no interval or no text is configured.
    Beacon* UiBeacon() { return beacon_.get(); }
    const Beacon* UiBeacon() const { return beacon_.get(); }
    // None when the view is off.
    TrafficView* View() { return view_.get(); }
    TrayIcon& Tray() { return tray_; }
    PopupMenu& Menu() { return menu_; }
    // Milliseconds until the next connection attempt after an engine error; 0 while none waits.
    int ReconnectDelayMs() const { return supervisor_ ? supervisor_->ReconnectDelayMs() : 0; }

private:
    // The objects, each given the stages it hands on to; nothing is logged while they are made.
    void build();
    // The start-up steps in the order of the log.
    void startView();
    void startLink();
    void startDigipeater();
    void startCircuits();
    void startTunnel();
    void startBeacon();
    void startConsole();
    void placeTrayIcon();
    // The tray's tip, the status line's text, says the engine's state.
    void showEngineStatus();
    // The menu's commands.
    void showAbout();
    void showHelp();
    void shutdown();

    // Outlives every logger that points to it: they are all made after it.
    LogFloodGuard floodGuard_;
    Logger log_;
    EventLoop& loop_;
    Options options_;
    std::string workingDirectory_;
    bool iniFound_ = false;
    NodeTables tables_;
    Configuration configuration_;
    ConsoleUsers users_{};
    PopupMenu menu_;
    TrayIcon tray_;
    NotifyIconData trayData_;
    AboutBox about_;
    std::string startTime_;

    // In the order they are made: each outlives the stages made after it, which hold it.
    std::unique_ptr<ViewOutput> viewOutput_;
    std::unique_ptr<TrafficLog> trafficLog_;
    std::unique_ptr<TrafficView> view_;
    std::unique_ptr<EngineLink> link_;
    std::unique_ptr<PathEditor> paths_;
    std::unique_ptr<BrutusCache> brutus_;
    std::unique_ptr<CircuitTable> circuits_;
    std::unique_ptr<TunnelRouter> router_;
    std::unique_ptr<ActivityLight> light_;
    std::unique_ptr<DigiPolicy> policy_;
    std::unique_ptr<Repeater> repeater_;
    std::unique_ptr<Digipeater> digipeater_;
    std::unique_ptr<HeardFrames> heardFrames_;
    std::unique_ptr<BeaconComposer> beaconComposer_;
    std::unique_ptr<Beacon> beacon_;
    std::unique_ptr<NodeCommands> commands_;
    std::unique_ptr<CommandProcessor> processor_;
    std::unique_ptr<ConsoleSessions> sessions_;
    std::unique_ptr<EngineSupervisor> supervisor_;
};

}  // namespace kestrel
