/*
 * Numbers the window's pages and menu commands, so that a choice travels through the program as a
 * plain integer. The menus find, grey or hide an item by comparing these ids, so commands that
 * share a menu need different values. No command may be 0, since that is what an item without an
 * id yields. The page values jump from 3 to 6 and don't suit a packed array index.
 */
#pragma once

// The pages of the main window and the command ids of its menus.

namespace hv {

// The pages of the window.
enum class MainPage { MainMenu = 0, Applications = 1, FirewallLog = 2, PortTracking = 3, ProcessMonitor = 6 };

// Command ids of the menus.
namespace cmd {
inline constexpr int Settings = 32771;
inline constexpr int MainMenu = 32783;
inline constexpr int Shutdown = 32791;
inline constexpr int PortReportHtml = 32816;
inline constexpr int LogReportHtml = 32819;
inline constexpr int Help = 32820;
inline constexpr int CustomizeApp = 32824;
inline constexpr int AddApp = 32825;
inline constexpr int RemoveApp = 32826;
inline constexpr int RestoreApp = 32827;
inline constexpr int ViewProperties = 32842;
inline constexpr int RefreshPorts = 32843;
inline constexpr int ClearLog = 32846;
inline constexpr int TipOfTheDay = 32852;
inline constexpr int AdvancedReports = 32860;
inline constexpr int AppAllow = 32866;
inline constexpr int AppFilter = 32867;
inline constexpr int AppDeny = 32868;
inline constexpr int AllowTraffic = 32873;
inline constexpr int FilterTraffic = 32874;
inline constexpr int BlockTraffic = 32875;
inline constexpr int AdvancedApp = 32876;
inline constexpr int SaveLogReport = 32884;
inline constexpr int SavePortReport = 32886;
// The process list has its own ids for the choices numbered 32866 to 32868 in the applications
// list, so the id alone tells which list is meant.
inline constexpr int ProcAllow = 32887;
inline constexpr int ProcFilter = 32888;
inline constexpr int ProcDeny = 32889;
inline constexpr int CustomizeProc = 32890;
inline constexpr int AddProc = 32891;
inline constexpr int RemoveProc = 32892;
inline constexpr int RestoreProc = 32893;
inline constexpr int SkinDefault = 32896;
inline constexpr int Hide = 57665;
inline constexpr int About = 57664;
} // namespace cmd

} // namespace hv
