// Permission names in id order and the name-to-id table built from them.
#include "velmora_common_lib/src/permission_names.h"

#include <map>

namespace com::velmora {
namespace {

// Base names; the id of a name is its position counting from 1.
constexpr std::string_view kBaseNames[kPermissionBaseCount] = {
    // 1-10
    "b_serverinstance_help_view",
    "b_serverinstance_info_view",
    "b_serverinstance_virtualserver_list",
    "b_serverinstance_binding_list",
    "b_serverinstance_permission_list",
    "b_serverinstance_permission_find",
    "b_virtualserver_create",
    "b_virtualserver_delete",
    "b_virtualserver_start_any",
    "b_virtualserver_stop_any",
    // 11-20
    "b_virtualserver_change_machine_id",
    "b_virtualserver_change_template",
    "b_serverquery_login",
    "b_serverquery_login_create",
    "b_serverquery_login_delete",
    "b_serverquery_login_list",
    "b_serverinstance_textmessage_send",
    "b_serverinstance_log_view",
    "b_serverinstance_log_add",
    "b_serverinstance_stop",
    // 21-30
    "b_serverinstance_licensesign_message",
    "b_serverinstance_modify_settings",
    "b_serverinstance_modify_querygroup",
    "b_serverinstance_modify_templates",
    "b_virtualserver_select",
    "b_virtualserver_info_view",
    "b_virtualserver_connectioninfo_view",
    "b_virtualserver_channel_list",
    "b_virtualserver_channel_search",
    "b_virtualserver_client_list",
    // 31-40
    "b_virtualserver_client_search",
    "b_virtualserver_client_dblist",
    "b_virtualserver_client_dbsearch",
    "b_virtualserver_client_dbinfo",
    "b_virtualserver_permission_find",
    "b_virtualserver_custom_search",
    "b_virtualserver_start",
    "b_virtualserver_stop",
    "b_virtualserver_token_list",
    "b_virtualserver_token_add",
    // 41-50
    "b_virtualserver_token_use",
    "b_virtualserver_token_delete",
    "b_virtualserver_apikey_add",
    "b_virtualserver_apikey_manage",
    "b_virtualserver_log_view",
    "b_virtualserver_log_add",
    "b_virtualserver_join_ignore_password",
    "b_virtualserver_notify_register",
    "b_virtualserver_notify_unregister",
    "b_virtualserver_snapshot_create",
    // 51-60
    "b_virtualserver_snapshot_deploy",
    "b_virtualserver_permission_reset",
    "b_virtualserver_canonical_name_manage",
    "b_virtualserver_modify_name",
    "b_virtualserver_modify_welcomemessage",
    "b_virtualserver_modify_maxclients",
    "b_virtualserver_modify_reserved_slots",
    "b_virtualserver_modify_password",
    "b_virtualserver_modify_default_servergroup",
    "b_virtualserver_modify_default_channelgroup",
    // 61-70
    "b_virtualserver_modify_default_channeladmingroup",
    "b_virtualserver_modify_channel_forced_silence",
    "b_virtualserver_modify_complain",
    "b_virtualserver_modify_antiflood",
    "b_virtualserver_modify_ft_settings",
    "b_virtualserver_modify_ft_quotas",
    "b_virtualserver_modify_hostmessage",
    "b_virtualserver_modify_hostbanner",
    "b_virtualserver_modify_hostbutton",
    "b_virtualserver_modify_port",
    // 71-80
    "b_virtualserver_modify_autostart",
    "b_virtualserver_modify_needed_identity_security_level",
    "b_virtualserver_modify_priority_speaker_dimm_modificator",
    "b_virtualserver_modify_log_settings",
    "b_virtualserver_modify_min_client_version",
    "b_virtualserver_modify_icon_id",
    "b_virtualserver_modify_weblist",
    "b_virtualserver_modify_codec_encryption_mode",
    "b_virtualserver_modify_temporary_passwords",
    "b_virtualserver_modify_temporary_passwords_own",
    // 81-90
    "b_virtualserver_modify_channel_temp_delete_delay_default",
    "b_virtualserver_modify_nickname",
    "b_virtualserver_modify_integrations",
    "b_virtualserver_modify_myvlid_connect",
    "i_channel_min_depth",
    "i_channel_max_depth",
    "b_channel_group_inheritance_end",
    "i_channel_permission_modify_power",
    "i_channel_needed_permission_modify_power",
    "b_channel_info_view",
    // 91-100
    "b_channel_create_child",
    "b_channel_create_permanent",
    "b_channel_create_semi_permanent",
    "b_channel_create_temporary",
    "b_channel_create_with_topic",
    "b_channel_create_with_description",
    "b_channel_create_with_password",
    "b_channel_create_with_banner",
    "b_channel_create_modify_with_codec_opusvoice",
    "b_channel_create_modify_with_codec_opusmusic",
    // 101-110
    "i_channel_create_modify_with_codec_maxquality",
    "i_channel_create_modify_with_codec_latency_factor_min",
    "b_channel_create_with_maxclients",
    "b_channel_create_with_maxfamilyclients",
    "b_channel_create_with_sortorder",
    "b_channel_create_with_default",
    "b_channel_create_with_needed_talk_power",
    "b_channel_create_modify_with_force_password",
    "i_channel_create_modify_with_temp_delete_delay",
    "b_channel_modify_parent",
    // 111-120
    "b_channel_modify_make_default",
    "b_channel_modify_make_permanent",
    "b_channel_modify_make_semi_permanent",
    "b_channel_modify_make_temporary",
    "b_channel_modify_name",
    "b_channel_modify_topic",
    "b_channel_modify_description",
    "b_channel_modify_password",
    "b_channel_modify_banner",
    "b_channel_modify_codec",
    // 121-130
    "b_channel_modify_codec_quality",
    "b_channel_modify_codec_latency_factor",
    "b_channel_modify_maxclients",
    "b_channel_modify_maxfamilyclients",
    "b_channel_modify_sortorder",
    "b_channel_modify_needed_talk_power",
    "i_channel_modify_power",
    "i_channel_needed_modify_power",
    "b_channel_modify_make_codec_encrypted",
    "b_channel_modify_temp_delete_delay",
    // 131-140
    "b_channel_modify_ft_quotas",
    "b_channel_delete_permanent",
    "b_channel_delete_semi_permanent",
    "b_channel_delete_temporary",
    "b_channel_delete_flag_force",
    "i_channel_delete_power",
    "i_channel_needed_delete_power",
    "b_channel_join_permanent",
    "b_channel_join_semi_permanent",
    "b_channel_join_temporary",
    // 141-150
    "b_channel_join_ignore_password",
    "b_channel_join_ignore_maxclients",
    "i_channel_join_power",
    "i_channel_needed_join_power",
    "i_channel_subscribe_power",
    "i_channel_needed_subscribe_power",
    "i_channel_description_view_power",
    "i_channel_needed_description_view_power",
    "i_icon_id",
    "i_max_icon_filesize",
    // 151-160
    "b_icon_manage",
    "b_group_is_permanent",
    "i_group_auto_update_type",
    "i_group_auto_update_max_value",
    "i_group_sort_id",
    "i_group_show_name_in_tree",
    "b_virtualserver_servergroup_list",
    "b_virtualserver_servergroup_permission_list",
    "b_virtualserver_servergroup_client_list",
    "b_virtualserver_channelgroup_list",
    // 161-170
    "b_virtualserver_channelgroup_permission_list",
    "b_virtualserver_channelgroup_client_list",
    "b_virtualserver_client_permission_list",
    "b_virtualserver_channel_permission_list",
    "b_virtualserver_channelclient_permission_list",
    "b_virtualserver_servergroup_create",
    "b_virtualserver_channelgroup_create",
    "i_group_modify_power",
    "i_group_needed_modify_power",
    "i_group_member_add_power",
    // 171-180
    "i_group_needed_member_add_power",
    "i_group_member_remove_power",
    "i_group_needed_member_remove_power",
    "i_permission_modify_power",
    "b_permission_modify_power_ignore",
    "b_virtualserver_servergroup_delete",
    "b_virtualserver_channelgroup_delete",
    "i_client_permission_modify_power",
    "i_client_needed_permission_modify_power",
    "i_client_max_clones_uid",
    // 181-190
    "i_client_max_idletime",
    "i_client_max_avatar_filesize",
    "i_client_max_channel_subscriptions",
    "b_client_is_priority_speaker",
    "b_client_skip_channelgroup_permissions",
    "b_client_force_push_to_talk",
    "b_client_ignore_bans",
    "b_client_ignore_antiflood",
    "b_client_use_reserved_slot",
    "b_client_use_channel_commander",
    // 191-200
    "b_client_request_talker",
    "b_client_avatar_delete_other",
    "b_client_is_sticky",
    "b_client_ignore_sticky",
    "b_client_info_view",
    "b_client_permissionoverview_view",
    "b_client_permissionoverview_own",
    "b_client_remoteaddress_view",
    "i_client_serverquery_view_power",
    "i_client_needed_serverquery_view_power",
    // 201-210
    "b_client_custom_info_view",
    "i_client_kick_from_server_power",
    "i_client_needed_kick_from_server_power",
    "i_client_kick_from_channel_power",
    "i_client_needed_kick_from_channel_power",
    "i_client_ban_power",
    "i_client_needed_ban_power",
    "i_client_move_power",
    "i_client_needed_move_power",
    "i_client_complain_power",
    // 211-220
    "i_client_needed_complain_power",
    "b_client_complain_list",
    "b_client_complain_delete_own",
    "b_client_complain_delete",
    "b_client_ban_list",
    "b_client_ban_create",
    "b_client_ban_delete_own",
    "b_client_ban_delete",
    "i_client_ban_max_bantime",
    "b_channel_textmessage_delete",
    // 221-230
    "i_client_private_textmessage_power",
    "i_client_needed_private_textmessage_power",
    "b_client_server_textmessage_send",
    "b_client_channel_textmessage_send",
    "b_client_offline_textmessage_send",
    "i_client_talk_power",
    "i_client_needed_talk_power",
    "i_client_poke_power",
    "i_client_needed_poke_power",
    "b_client_set_flag_talker",
    // 231-240
    "i_client_whisper_power",
    "i_client_needed_whisper_power",
    "b_client_modify_description",
    "b_client_modify_own_description",
    "b_client_modify_dbproperties",
    "b_client_delete_dbproperties",
    "b_client_create_modify_serverquery_login",
    "b_ft_ignore_password",
    "b_ft_transfer_list",
    "i_ft_file_upload_power",
    // 241-250
    "i_ft_needed_file_upload_power",
    "i_ft_file_download_power",
    "i_ft_needed_file_download_power",
    "i_ft_file_delete_power",
    "i_ft_needed_file_delete_power",
    "i_ft_file_rename_power",
    "i_ft_needed_file_rename_power",
    "i_ft_file_browse_power",
    "i_ft_needed_file_browse_power",
    "i_ft_directory_create_power",
    // 251-253
    "i_ft_needed_directory_create_power",
    "i_ft_quota_mb_download_per_client",
    "i_ft_quota_mb_upload_per_client",
};

constexpr std::string_view kCompanionPrefix = "i_needed_modify_power_";

// A companion's name: the prefix and the base name without its "b_" or "i_".
std::string companionName(std::string_view baseName) {
    std::string name(kCompanionPrefix);
    name.append(baseName.substr(2));
    return name;
}

using Name_Table = std::map<std::string, uint16_t, std::less<>>;

Name_Table buildNameTable() {
    Name_Table table;
    for (uint16_t i = 0; i < kPermissionBaseCount; ++i) table.emplace(std::string(kBaseNames[i]), i + 1);
    for (uint16_t i = 0; i < kPermissionBaseCount; ++i) {
        table.emplace(companionName(kBaseNames[i]), static_cast<uint16_t>(kPermissionCompanionBit | (i + 1)));
    }
    return table;
}

}  // namespace

int32_t permissionIdByName(std::string_view name) {
    static const Name_Table table = buildNameTable();
    auto it = table.find(name);
    return it == table.end() ? -1 : it->second;
}

int32_t nextPermissionId(uint16_t id) {
    if ((id & ~kPermissionCompanionBit) < kPermissionBaseCount) return id + 1;
    if ((id & kPermissionCompanionBit) != 0) return -1;
    return kPermissionCompanionBit | 1;
}

std::string permissionName(uint16_t id) {
    const uint16_t base = id & ~kPermissionCompanionBit;
    if (base == 0 || base > kPermissionBaseCount) return {};
    const std::string_view name = kBaseNames[base - 1];
    return (id & kPermissionCompanionBit) != 0 ? companionName(name) : std::string(name);
}

}  // namespace com::velmora
