// The ten exports of the Rimage client library as the service calls them. Every text is the
// address of a 501-byte buffer holding a zero-terminated Windows-1252 text of at most 255 bytes,
// the rest zero; handles are opaque pointers of the library; Boolean is one byte.
#pragma once

#include <cstdint>

extern "C" {

// A connection handle; null: no connection.
void* RimageConnect(const char* AAppName, const char* AHost);
int32_t RimageDisconnect(void* AConnection);
// A job handle; null: no job was created.
void* RimageProductionOnlyJob(void* AConnection, const char* AISOFileName, const char* ALabelFile,
                              const char* AMergeFile, const char* ACopies, bool AVerify, const char* AMediaType,
                              int32_t ABurnSpeed);
void* RimageCopyJob(void* AConnSession, const char* ALabelFile, const char* AMergeFile, const char* ACopies,
                    bool AVerify, int32_t ABurnSpeed);
void* RimageImageAndRecordJob(void* AConnection, const char* AParentFolderName, const char* ALabelFile,
                              const char* AMergeFile, const char* ACopies, bool AVerify, const char* AMediaType,
                              const char* AISOLevel, int32_t ABurnSpeed);
void* RimageImageOnlyJob(void* AConnection, const char* AParentFolderName, const char* AImageName,
                         const char* AMediaType, const char* AISOLevel);
// 0: the job was accepted.
int32_t RimageSubmitJob(void* AConnection, void* AJob);
int32_t RimageCancelJob(void* AConnection, void* AJob);
// 7004 completed, 7005 cancelled, 7006 failed, anything else under way; the percentage and the
// status text (into a zero-filled 501-byte buffer) as the library fills them in.
int32_t RimageGetStatus(void* AJob, uint8_t* APercent, char* AMessage);
void RimageRemoveJobListener(void* AJob);

}  // extern "C"

namespace varnor {

inline constexpr int kRimageCompleted = 7004;
inline constexpr int kRimageCancelled = 7005;
inline constexpr int kRimageFailed = 7006;

}  // namespace varnor
