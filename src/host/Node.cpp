// The node's start-up: the objects made and wired, then started in the order of the log; the
// tray icon, its menu and the about box.
#include "host/Node.h"

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "log/KeptLogs.h"
#include "platform/LocalTime.h"
#include "platform/MessageBox.h"
#include "text/TextHelpers.h"

namespace kestrel {

namespace {

const std::string ProductTitle = std::string("Kestrel ") + NodeVersion;
// The about box's notice, also at the end of the console's info listing.
const std::string AboutNotice = "Cross-port AX.25 digipeater and packet node for AGWPE engines";

std::string currentDirectory()
{
    std::error_code error;
    std::string directory = std::filesystem::current_path(error).string();
    return directory;
}

}  // namespace

Node::Node(EventLoop& loop, Options options)
    : floodGuard_(loop), log_("NOT", 1, ""), loop_(loop), options_(std::move(options)), configuration_(log_, tables_),
      tray_(options_.trayStatusLine, &loop_)
{
    log_.SetFloodGuard(&floodGuard_);
}

Node::~Node()
{
    // The last lines of a node taken down are whole, after the counts of its last seconds.
    floodGuard_.Flush();
    floodGuard_.SetRunning(false);
    // The console, the beacon, the tunnel and the circuits end before the digipeater, so their last
    // lines keep their place in the log. Nothing is heard while the node is taken down, so no frame
    // reaches the repeater that still names the tunnel and the circuits.
    supervisor_.reset();
    sessions_.reset();
    processor_.reset();
    commands_.reset();
    beacon_.reset();
    beaconComposer_.reset();
    router_.reset();
    circuits_.reset();
}

void Node::Start()
{
    startTime_ = LocalDateTimeText();
    log_.Debug = "NOT";
    log_.Trace = 1;
    workingDirectory_ = options_.workingDirectory.empty() ? currentDirectory() : options_.workingDirectory;
    if (workingDirectory_.empty() || workingDirectory_.back() != '/')
        workingDirectory_ += '/';
    log_.LogFileName = workingDirectory_ + "KESTREL.LOG";

    iniFound_ = configuration_.Read(workingDirectory_, options_.configFile);
    if (const auto& unreadable = configuration_.UnreadableIni())
        ShowMessageBox("Initialization Failure", "INI File " + unreadable->path + " cannot be read: " +
                                                     unreadable->reason + ", running on defaults");
    else if (!iniFound_)
        ShowMessageBox("Initialization Failure", "INI File not found, running on defaults");
    const Settings& settings = configuration_.Values();
    log_.Debug = settings.debug;
    log_.Trace = settings.trace;
    log_.LogFileName = settings.logFile;
    // The log holds one run; with LOGKEEP the runs before it are kept beside it. A log that cannot
    // be moved aside is written on at its end rather than emptied.
    std::string notKept;
    if (log_.Debug == "YES") {
        notKept = KeepOldLogs(log_.LogFileName, settings.logKeep);
        if (notKept.empty())
            Logger::Truncate(log_.LogFileName);
    }
    for (const std::string& error : configuration_.Errors()) {
        log_.PutLog(1, error);
        ShowMessageBox("Configuration", error);
    }
    if (!notKept.empty()) {
        const std::string line = "{KESTREL} ERROR The log of the run before is not kept aside (" + notKept +
                                 "), the log is written on at its end";
        log_.PutLog(1, line);
        ShowMessageBox("Log", line);
    }
    configuration_.BuildTables();

    build();
    startView();
    startLink();
    startDigipeater();
    startCircuits();
    startTunnel();
    startBeacon();
    startConsole();

    configuration_.LoadListeners(router_.get());
    configuration_.LoadRoutes(router_.get());
    configuration_.LoadAprsAliases();
    log_.PutLog(1, "{KESTREL} --- End of Configuration ---");
    configuration_.LoadAliasSubstitutions();
    configuration_.ShowFindings([this](std::string_view line) {
        if (view_)
            view_->Engine(line);
    });
    log_.PutLog(1, "{KESTREL} System Initial Setup Completed");

    light_->Start();
    menu_.Insert(0, "About", [this] { showAbout(); });
    menu_.Insert(1, "Help", [this] { showHelp(); });
    menu_.Insert(2, "Shutdown", [this] { shutdown(); });

    about_.ProductName = ProductTitle;
    about_.Notice = AboutNotice;
    about_.Programmer = "The Kestrel developers";
    about_.WebSite = "Up(" + startTime_ + ")";
    about_.Icon = "KESTREL";
    placeTrayIcon();
    // From here on every line is caused by the engine, the air, a peer or a user: each source of
    // lines is bounded, so no flood from outside can fill the disk.
    floodGuard_.SetRunning(true);
}

void Node::Stop()
{
    floodGuard_.Flush();
    floodGuard_.SetRunning(false);
    log_.PutLog(1, "{KESTREL} AX.25 L2 Digipeater Terminated");
    // The node ends at once after this: the view's last lines go now or never, and the status
    // line (cleared by a shutdown, or left as drawn and ended) leaves the shell's prompt a line.
    if (viewOutput_)
        viewOutput_->Flush();
    tray_.EndStatus();
}

// Each stage is made after the stages it hands on to, and given them; the link, first and last
// on a frame's way, is given its receivers once they exist.
void Node::build()
{
    const Settings& settings = configuration_.Values();
    // The view's outputs: standard output (the screen's, number 0 when there is one) and the traffic log.
    std::vector<TrafficView::Output> outputs;
    if (options_.trafficViewFd >= 0) {
        viewOutput_ = std::make_unique<ViewOutput>(loop_, options_.trafficViewFd);
        outputs.emplace_back([output = viewOutput_.get()](std::string_view line) { return output->Line(line); });
    }
    if (!settings.trafficLog.empty()) {
        trafficLog_ = std::make_unique<TrafficLog>(settings.trafficLog);
        outputs.emplace_back([output = trafficLog_.get()](std::string_view line) { return output->Line(line); });
    }
    if (!outputs.empty()) {
        view_ = std::make_unique<TrafficView>(std::move(outputs.front()));
        for (std::size_t index = 1; index < outputs.size(); ++index)
            view_->AddOutput(std::move(outputs[index]));
    }
    link_ = std::make_unique<EngineLink>(loop_, std::move(options_.linkSocket));
    paths_ = std::make_unique<PathEditor>();
    brutus_ = std::make_unique<BrutusCache>(loop_, *link_);
    circuits_ = std::make_unique<CircuitTable>(loop_, *link_);
    router_ = std::make_unique<TunnelRouter>(loop_, *paths_, *link_);
    light_ = std::make_unique<ActivityLight>(loop_, tray_, trayData_);
    policy_ = std::make_unique<DigiPolicy>(tables_, *paths_, log_);
    repeater_ = std::make_unique<Repeater>(
        loop_, *policy_, *brutus_, *link_, log_,
        Repeater::Stages{
            .circuits = circuits_.get(), .tunnel = router_.get(), .decisions = view_.get(), .repeats = light_.get()});
    digipeater_ = std::make_unique<Digipeater>(*repeater_);
    if (view_)
        heardFrames_ = std::make_unique<HeardFrames>(*view_, *digipeater_);
    if (settings.beaconEvery != 0 && !settings.beaconText.empty()) {
        beaconComposer_ = std::make_unique<BeaconComposer>(log_, tables_.Listeners, settings.beaconVerbose);
        beacon_ = std::make_unique<Beacon>(loop_, *link_, beaconComposer_.get());
    }
    commands_ = std::make_unique<NodeCommands>(
        log_, link_->Ports(), tables_, users_, *brutus_, circuits_.get(), router_.get(),
        NodeCommands::Options{
            .version = NodeVersion, .notice = AboutNotice, .sysops = NodeCommands::ParseCallList(settings.sysop)});
    processor_ = std::make_unique<CommandProcessor>(*commands_);
    sessions_ = std::make_unique<ConsoleSessions>(
        loop_, log_, *link_, *processor_, users_,
        ConsoleSessions::Options{.active = settings.cliActive, .timeoutMs = settings.cliTimeout});
    supervisor_ = std::make_unique<EngineSupervisor>(loop_, log_, *link_, *sessions_,
                                                     EngineSupervisor::Options{.reconnect = settings.reconnect,
                                                                               .beacon = beacon_.get(),
                                                                               .view = view_.get(),
                                                                               .listeners = &tables_.Listeners});
    supervisor_->StatusChanged = [this] { showEngineStatus(); };
    link_->SetReceivers({.frames = heardFrames_ ? static_cast<FrameHandler*>(heardFrames_.get()) : digipeater_.get(),
                         .stations = sessions_.get(),
                         .watcher = supervisor_.get(),
                         .sent = view_.get()});
}

void Node::startView()
{
    if (!viewOutput_)
        return;
    // Standard output is the view's output 0; the traffic log goes on without it.
    viewOutput_->OnFailed = [view = view_.get()] { view->Stop(0); };
    viewOutput_->OnRoom = [view = view_.get()] { view->OutputHasRoom(0); };
    // The status line steps aside while the view writes to the same terminal.
    if (options_.trayStatusLine && isatty(options_.trafficViewFd)) {
        viewOutput_->BeforeWrite = [this] { tray_.HideStatus(); };
        viewOutput_->AfterWrite = [this] { tray_.ShowStatus(); };
    }
}

void Node::startLink()
{
    link_->Log().CopySettings(log_);
    log_.PutLog(1, "{KESTREL} L2 Listener Created");
    log_.PutLog(1, "{KESTREL} AX.25 L2 Listener Configured");
    link_->SetCallSign(tables_.NodeCall);
    link_->SetAddress(configuration_.Values().ipAddress);
    link_->SetTcpPort(configuration_.Values().tcpPort);
    link_->SetMonitor("IUSC");
    link_->SetRawFrames(true);
    link_->SetAutoRefresh(true);
    link_->Open();
    log_.PutLog(1, "{KESTREL} Communication with AGWPE Initiated");
}

void Node::startDigipeater()
{
    const Settings& settings = configuration_.Values();
    paths_->Log().CopySettings(log_);
    brutus_->Log().CopySettings(log_);
    brutus_->SetKeepCount(settings.brutusKeep);
    brutus_->SetTimeOut(settings.brutusTimeout);
    // The log file name is set last: the BRUTUS line still goes to the digipeater's own file.
    Logger& digipeaterLog = digipeater_->Log();
    digipeaterLog.Debug = log_.Debug;
    digipeaterLog.Trace = log_.Trace;
    digipeaterLog.SetFloodGuard(log_.FloodGuard());
    digipeater_->SetOwnCall(tables_.NodeCall);
    digipeater_->SetBrutus(tables_.Brutus);
    digipeaterLog.LogFileName = log_.LogFileName;
    log_.PutLog(1, "{KESTREL} AX.25 L2 Digipeater Object Created");
    paths_->SetActive(true);
    if (tables_.Brutus)
        brutus_->Start();
    digipeater_->SetActive(true);
}

void Node::startCircuits()
{
    circuits_->Log().CopySettings(log_);
    circuits_->HandOverWay =
        configuration_.Values().smartHandOver == "AX25" ? CircuitEnd::HandOver::Ax25 : CircuitEnd::HandOver::Eager;
    circuits_->SetActive(1);
}

void Node::startTunnel()
{
    const Settings& settings = configuration_.Values();
    router_->Log().CopySettings(log_);
    router_->IdleTimeout = settings.wormTimeout;
    router_->Dynamic = settings.wormDynamic;
    router_->AutoSave = settings.wormAutosave;
    router_->BindAddress = settings.wormBind;
    router_->AllowedPeers = SplitList(settings.wormAllow);
    router_->SetActive(true);
    log_.PutLog(1, "{KESTREL} AX.25 L2 Worm Digipeater Router Object Created");
}

void Node::startBeacon()
{
    if (!beacon_)
        return;
    const Settings& settings = configuration_.Values();
    beacon_->Log().CopySettings(log_);
    beacon_->FromCall = tables_.NodeCall;
    beacon_->Interval = static_cast<std::uint32_t>(settings.beaconEvery);
    std::string words = settings.beaconId;
    beacon_->ID = NextWord(words);
    beacon_->Via = words;
    beacon_->Text = settings.beaconText;
    log_.PutLog(1, "{KESTREL} AX.25 <UI> Beacon Initialized");
}

void Node::startConsole()
{
    const Settings& settings = configuration_.Values();
    processor_->Log().CopySettings(log_);
    processor_->Prompt = settings.prompt;
    processor_->Goodbye = settings.goodbye;
    processor_->Welcome = settings.welcome;
    processor_->OwnCall = tables_.NodeCall;
    processor_->Reset();
    NodeCommands::RegisterAll(*processor_);
    processor_->SetActive(1);
}

void Node::placeTrayIcon()
{
    trayData_.cbSize = 88;
    trayData_.hWnd = reinterpret_cast<std::uintptr_t>(this);
    trayData_.uID = 1998;
    trayData_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    trayData_.uCallbackMessage = TrayMessageId;
    trayData_.hIcon = "KESTREL";
    trayData_.SetTip(supervisor_->StatusText());
    tray_.Shell_NotifyIcon(NIM_ADD, trayData_);
}

void Node::showEngineStatus()
{
    trayData_.SetTip(supervisor_->StatusText());
    if (tray_.Shown())
        tray_.Shell_NotifyIcon(NIM_MODIFY, trayData_);
}

void Node::OnTrayMessage(std::uintptr_t, std::intptr_t lParam)
{
    // Only a right-button press opens the menu, at the cursor (there is none here: 0, 0).
    if (lParam == WM_RBUTTONDOWN)
        menu_.Popup(0, 0);
}

void Node::showAbout()
{
    about_.Execute();
}

void Node::showHelp() {}

void Node::shutdown()
{
    tray_.Shell_NotifyIcon(NIM_DELETE, trayData_);
    loop_.Stop();
}

}  // namespace kestrel
