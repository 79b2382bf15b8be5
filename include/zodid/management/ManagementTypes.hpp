// The management calls' argument and result types, declared only: the facades name them
// without paying for their definitions. A caller who uses a call's result includes the
// header of its domain, named above each group.
#pragma once

namespace zodid {

// zodid/management/AccountUsage.hpp
enum class AccountAddCreditsNudgeType;
// Incomplete from here on: a function may be declared to return it, but defining or calling that
// function by value needs the full type.
struct AccountTokenUsageResponse;
struct AddCreditsNudgeEmailResponse;
struct WorkspaceMessagesResponse;

// zodid/management/Accounts.hpp
enum class AccountLoginAppBrand;
struct AccountLoginCancelResponse;
struct AccountLoginResponse;
struct AccountReadResponse;
struct AuthStatusResponse;
class ZodidAccountControlNotification;

// zodid/management/Apps.hpp
struct AppInfo;
struct AppsInstalledResponse;
struct AppsListResponse;
struct AppsReadResponse;

// zodid/management/CommandExecAndFileSystem.hpp
struct CommandExecResponse;
struct FsGetMetadataResponse;
struct FsReadDirectoryResponse;
struct FsReadFileResponse;
struct FsWatchResponse;
struct FuzzyFileSearchResponse;
struct GitDiffToRemoteResponse;

// zodid/management/ConfigRequirements.hpp
struct ConfigRequirements;
struct ConfigRequirementsReadResponse;

// zodid/management/ConfigSnapshots.hpp
struct ConfigBatchWriteResponse;
struct ConfigEdit;
// With no base written, a scoped enum has int underneath and is complete at this line, so it can
// be passed by value although its enumerators are still unknown. Giving the definition another
// underlying type without changing this line stops the build.
enum class ConfigMergeStrategy;
struct ConfigReadResponse;

// zodid/management/ExternalAgentConfig.hpp
struct ExternalAgentConfigDetectResponse;
struct ExternalAgentConfigImportHistoriesReadResponse;
struct ExternalAgentConfigImportResponse;
struct ExternalAgentConfigMigrationItem;

// zodid/management/HookInventory.hpp
struct HooksListResponse;

// zodid/management/HostServices.hpp
struct DeviceKeyCreateResponse;
enum class DeviceKeyProtectionPolicy;
struct DeviceKeySignResponse;
// Its base, coding::MemberlessResult, is not visible through this declaration, so converting to
// the base needs the full header.
struct EnvironmentAddResponse;
struct RemoteControlStatusResponse;
struct WindowsSandboxReadinessResponse;
// A value-initialised WindowsSandboxSetupMode{} is 0, which is elevated, the first enumerator;
// reordering the definition would change that.
enum class WindowsSandboxSetupMode;
struct WindowsSandboxSetupStartResponse;

// zodid/management/Marketplaces.hpp
struct MarketplaceAddResponse;
struct MarketplaceRemoveResponse;
struct MarketplaceUpgradeResponse;

// zodid/management/McpServerResults.hpp
struct McpResourceReadResponse;
struct McpServerOAuthLoginResponse;
enum class McpServerStatusDetail;
struct McpServerStatusListResponse;
// The element type of McpServerStatusListResponse::data; a std::vector of it may be named while it
// is incomplete, but not used.
struct McpServerStatusSummary;
struct McpServerToolCallResponse;

// zodid/management/ModelCatalog.hpp
struct ModelListResponse;
struct ModelProviderCapabilitiesReadResponse;
struct ZodidModelDescriptor;

// zodid/management/PluginListings.hpp
struct PluginInstallResponse;
struct PluginInstalledResponse;
enum class PluginListMarketplaceKind;
struct PluginListResponse;
struct PluginReadResponse;
// Keep the keyword class as in the definition, since the Microsoft ABI puts it into mangled names.
// Hashing a target also needs the std::hash specialisation in PluginListings.hpp.
class PluginRequestTarget;
struct PluginSkillReadResponse;
struct PluginUninstallResponse;

// zodid/management/PluginShareContext.hpp
enum class PluginShareDiscoverability;

// zodid/management/PluginSharing.hpp
struct PluginShareCheckoutResponse;
struct PluginShareDeleteResponse;
struct PluginShareListResponse;
struct PluginShareSaveResponse;
struct PluginShareTarget;
// A separate type from PluginShareDiscoverability: neither converts implicitly to the other.
enum class PluginShareUpdateDiscoverability;
struct PluginShareUpdateTargetsResponse;

// zodid/management/RateLimits.hpp
struct AccountRateLimitResetCreditConsumeResponse;
struct AccountRateLimitsResponse;

// zodid/management/SkillsAndFeatures.hpp
struct ExperimentalFeatureEnablementSetResponse;
struct ExperimentalFeatureListResponse;
struct FeedbackUploadResponse;
struct SkillsListResponse;

}  // namespace zodid
