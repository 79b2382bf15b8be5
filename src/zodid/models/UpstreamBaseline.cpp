/*
 * Defines the fixed list of notes that describes which protocol revision the SDK was checked
 * against and which features it covers or leaves out. The notes are plain text: nothing here
 * derives them from ZodidStableCapabilityManifest, so a change to the manifest rows, such as the
 * status of thread/items/list, has to be carried over by hand.
 */
#include "zodid/UpstreamBaseline.hpp"

namespace zodid {

// Adjacent string literals are joined by the compiler, so only a comma ends a note. Leaving out
// the comma between two notes would merge them and, because the size is fixed at 12, leave an
// empty view at the end; a thirteenth note does not compile until the size is raised here and in
// the declaration. Where a note runs over several literals, the space between words has to stand
// inside the quotes. The views point at literals, which live as long as the program, so callers
// may keep them.
const std::array<std::string_view, 12> ZodidSDKUpstreamBaseline::notes{
    "Audited against zazazo/zodid app-server source at the recorded upstream commit (v0.158.0) on 2026-09-28.",
    "The 0.158 audit adds asynchronous agent questions (request_user_input_async), transient safety-buffering "
    "notices, the stable zazazoForm elicitation mode, guardian writeStdin reviews, and file-referenced image inputs; "
    "it drops the removed thread/rollback API. Unknown guardian action types and elicitation modes now degrade "
    "instead of failing a turn.",
    "Thread attachments, gateway OAuth, plugin reconcile, and experimental user verification, memory status, and "
    "rollout compression are not integrated.",
    "ZodidStableCapabilityManifest.entries is the machine-readable source of truth for shipped stable support and "
    "compatibility-only protocol handling.",
    "The safety slice includes typed fail-closed command, file-change, and permission approvals; resolved-request "
    "cancellation; exact capability negotiation; structured RPC errors; and canonical reasoning, review, and "
    "compaction decoding.",
    "The model-control slice uses stable model/list, permissionProfile/list, and configRequirements/read data end to "
    "end for modalities, specialty, multi-agent capability, retirement metadata, reasoning, service tiers, "
    "personality, managed permission profiles, approval policy, and full-access gating.",
    "The integration slice uses stable app catalog and runtime state, plugin policy metadata, skill, MCP runtime/auth "
    "status, MCP elicitation, forward-compatible lifecycle hooks, and config write surfaces with structured composer "
    "mentions that match the current CLI trigger contract.",
    "The account slice includes stable RureRAV and API-key login, logout, rate limits, spend-control exhaustion, "
    "usage, reset credits, workspace messages, and account invalidation notifications without persisting "
    "credentials.",
    "The lifecycle slice includes streamed inline review and compaction, persisted and ephemeral forks, rename, "
    "archive, unarchive, hard delete, status, feedback, hook management, and built-in composer commands routed to "
    "the same native actions.",
    "thread/items/list is experimental upstream and is retained only as a non-exposed compatibility path. Current "
    "turn/item envelopes are decoded directly and the legacy alias is bounded to unknown-method fallback.",
    "Browser control, scheduled tasks, realtime voice and audio, memories, and other experimental or internal-only "
    "surfaces are intentionally excluded.",
    "An SDK wrapper alone does not imply Velquist integration or UI parity; ZodidStableCapabilityManifest records "
    "each completed stable vertical slice.",
};

}  // namespace zodid
