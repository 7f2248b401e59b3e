// ufs_api.h - the twelve vendor entry points as the simulator defines them.
//
// For the simulator's own sources and tests. The plug-in does not include
// this: it looks the entry points up by name at run time.
#ifndef KTSIM_UFS_API_H
#define KTSIM_UFS_API_H

#ifdef __cplusplus
extern "C" {
#endif

int UFS_Init(void);
int UFS_Uninit(void);
int UFS_GetScannerNumber(int* count);
int UFS_GetScannerHandle(int index, void** handle);
int UFS_GetScannerID(void* handle, char* id40);
int UFS_SetParameter(void* handle, int param, void* value);
int UFS_CaptureSingleImage(void* handle);
int UFS_GetCaptureImageBuffer(void* handle, unsigned char* buffer);
int UFS_ClearCaptureImageBuffer(void* handle);
int UFS_AbortCapturing(void* handle);
// Left out of the partial variant (optional_entry_points.cpp), which stands
// for an SDK build that lacks them.
int UFS_GetCaptureImageBufferInfo(void* handle, int* width, int* height, int* resolution);
int UFS_IsFingerOn(void* handle, int* fingerOn);

#ifdef __cplusplus
}
#endif

#endif  // KTSIM_UFS_API_H
