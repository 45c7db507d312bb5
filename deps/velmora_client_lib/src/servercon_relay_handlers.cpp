// The relay handlers' construction and their rows of the connection's command table.
#include "velmora_client_lib/src/servercon_relay_handlers.h"

#include "velmora_client_lib/src/connect_status.h"

namespace com::velmora {

Server_Relay_Handlers::Server_Relay_Handlers(I_Relay_Host& host, const ClientUIFunctions* ui,
                                             const ClientUIFunctionsRare* rare)
    : m_host(host), m_ui(ui), m_rare(rare)
{
}

const std::vector<std::pair<const char*, Server_Relay_Handlers::Handler>>& Server_Relay_Handlers::commandTable()
{
    using H = Server_Relay_Handlers;
    static const std::vector<std::pair<const char*, Handler>> table = {
        {"notifystartupload", &H::handleStartUpload},
        {"notifystartdownload", &H::handleStartDownload},
        {"notifystatusfiletransfer", &H::handleStatusFileTransfer},
        {"notifyfilelist", &H::handleFileList},
        {"notifyfilelistfinished", &H::handleFileListFinished},
        {"notifyfileinfo", &H::handleFileInfo},
        {"notifyservergrouplist", &H::handleServerGroupList},
        {"notifychannelgrouplist", &H::handleChannelGroupList},
        {"notifyservergroupsbyclientid", &H::handleServerGroupsByClientId},
        {"notifyservergrouppermlist", &H::handleServerGroupPermList},
        {"notifychannelgroupclientlist", &H::handleChannelGroupClientList},
        {"notifychannelgrouppermlist", &H::handleChannelGroupPermList},
        {"notifychannelpermlist", &H::handleChannelPermList},
        {"notifyclientpermlist", &H::handleClientPermList},
        {"notifychannelclientpermlist", &H::handleChannelClientPermList},
        {"notifypermissionlist", &H::handlePermissionList},
        {"notifyeffectivepermissions", &H::handleEffectivePermissions},
        {"notifypermoverview", &H::handlePermOverview},
        {"notifyclientneededpermissions", &H::handleClientNeededPermissions},
        {"notifyservergroupclientlist", &H::handleServerGroupClientList},
        {"notifyclientchannelgroupchanged", &H::handleClientChannelGroupChanged},
        {"notifyservergroupclientadded", &H::handleServerGroupClientAdded},
        {"notifyservergroupclientdeleted", &H::handleServerGroupClientDeleted},
        {"notifyclientpermhints", &H::handleClientPermHints},
        {"notifychannelpermhints", &H::handleChannelPermHints},
        {"notifyclientchatclosed", &H::handleClientChatClosed},
        {"notifyclientchatcomposing", &H::handleClientChatComposing},
        {"notifyserverlog", &H::handleServerLog},
        {"notifymessage", &H::handleMessage},
        {"notifymessagelist", &H::handleMessageList},
        {"notifyclientdbidfromuid", &H::handleClientDbidFromUid},
        {"notifyclientnamefromuid", &H::handleClientNameFromUid},
        {"notifyclientnamefromdbid", &H::handleClientNameFromDbid},
        {"notifyclientuidfromclid", &H::handleClientUidFromClid},
        {"notifyplugincmd", &H::handlePluginCmd},
        {"notifyclientdblist", &H::handleClientDbList},
        {"notifyclientdbfind", &H::handleClientDbFind},
        {"rd", &H::handleRd},
        {"notifybanlist", &H::handleBanList},
        {"notifycomplainlist", &H::handleComplainList},
        {"notifyclientserverqueryloginpassword", &H::handleClientServerQueryLoginPassword},
        {"notifytokenadd", &H::handleTokenAdd},
        {"notifytokenlist", &H::handleTokenList},
        {"notifyservertemppasswordlist", &H::handleServerTempPasswordList},
        {"notifyintegrationadd", &H::handleIntegrationAdd},
        {"notifyintegrationdel", &H::handleIntegrationDel},
        {"notifyintegrationlist", &H::handleIntegrationList},
        {"notifyintegrationactionlist", &H::handleIntegrationActionList},
        {"notifyintegrationactionadd", &H::handleIntegrationActionAdd},
        {"notifynewintegrationrequestdata", &H::handleNewIntegrationRequestData},
        {"notifychannelfilehttptoken", &H::handleChannelFileHttpToken},
        {"notifyhomebaselist", &H::handleHomebaseList},
        {"notify_presigned_urls", &H::handlePresignedUrls},
        {"notify_s3ft_delete", &H::handleS3ftDelete},
        {"notify_s3ft_rename", &H::handleS3ftRename},
        {"notify_s3ft_file_list", &H::handleS3ftFileList},
        {"notify_s3ft_upload_done", &H::handleS3ftUploadDone},
    };
    return table;
}

bool Server_Relay_Handlers::connectedForTree() const
{
    return m_host.connectStatus() >= STATUS_CONNECTION_ESTABLISHING;
}

}  // namespace com::velmora
