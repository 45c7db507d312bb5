"""The cloud services of the fake account service beside the sync and the sign-in: the add-on downloads.
make_services in services.py adds the KINDS of this module by their default paths."""

from json_tool import emit

import myvelmora_addon_pb2 as addon_pb

from services import Service


# The add-on catalogue: id -> (current version, {platform: (file URL, size, SHA-1)}, related add-ons).
ADDONS = {
    "7c1f0e2a-style-dark": (5, {addon_pb.LINUX_X86_64: ("https://addons.test/style-dark-5.zip", 4096,
                                                        "3f786850e387550fdab836ed7e6dc881de23001b")},
                            ["7c1f0e2a-sounds-soft"]),
    "7c1f0e2a-sounds-soft": (2, {addon_pb.WINDOWS_X86_64: ("https://addons.test/sounds-soft-2.zip", 81920,
                                                           "89e6c98d92887913cadf06b2adb97f26cde4849b")}, []),
}
HOST_URL = "https://addons.test"


class Addon_Service(Service):
    """requestDownload: the catalogue's entry for the add-on and platform. UPDATE with the file when the client
    has an older version, UPTODATE when it has the current one, ADDON_NOT_FOUND and PLATFORM_NOT_FOUND
    otherwise. A request that names no add-on gets an empty reply."""

    def rpc_requestDownload(self, request_bytes):
        request = addon_pb.GetDownload()
        request.ParseFromString(request_bytes)
        reply = addon_pb.Download()
        if request.addonUUID:
            entry = ADDONS.get(request.addonUUID)
            if entry is None:
                reply.returnCode = addon_pb.ADDON_NOT_FOUND
            else:
                version, files, related = entry
                reply.hostUrl = HOST_URL
                reply.addonList.extend(related)
                if request.platform not in files:
                    reply.returnCode = addon_pb.PLATFORM_NOT_FOUND
                elif request.currentVersion >= version:
                    reply.returnCode = addon_pb.UPTODATE
                    reply.currentVersion = version
                else:
                    url, size, sha1 = files[request.platform]
                    reply.returnCode = addon_pb.UPDATE
                    reply.currentVersion = version
                    reply.downloadInfo.url = url
                    reply.downloadInfo.size = size
                    reply.downloadInfo.sha1 = sha1
        emit("addon", method="requestDownload", addon=request.addonUUID, platform=int(request.platform),
             return_code=int(reply.returnCode))
        return reply.SerializeToString()


KINDS = {"addon": Addon_Service}
