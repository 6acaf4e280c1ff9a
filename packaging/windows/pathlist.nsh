; Folder lists such as the system PATH: entries separated by ";".
; NSIS keeps at most NSIS_MAX_STRLEN characters in a variable, and ReadRegStr
; gives an empty string and the error flag for a longer value: the callers
; refuse to write a PATH they could not read whole, so that a long PATH is
; never cut short.

!include LogicLib.nsh

; The machine-wide PATH, as Windows keeps it for every new process.
!define PATH_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

; Defines ${prefix}PathWithout, for the installer ("") and the uninstaller ("un.").
; In: $R0 the list, $R1 the folder. Out: $R0 the list without the entries that
; name the folder (any case, with or without a trailing "\"), $R2 "1" when
; there was one, else "0". Every other entry stays as it was, empty ones too.
!macro PATH_WITHOUT_FUNCTION prefix
Function ${prefix}PathWithout
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  StrCpy $R2 0
  StrCpy $R3 ""  ; the list built anew
  StrCpy $R6 0   ; 1 once $R3 holds an entry, even an empty one
  ${Do}
    StrCpy $R4 0  ; the length of the next entry
    ${Do}
      StrCpy $R5 $R0 1 $R4
      ${If} $R5 == ""
      ${OrIf} $R5 == ";"
        ${ExitDo}
      ${EndIf}
      IntOp $R4 $R4 + 1
    ${Loop}
    StrCpy $R5 $R0 $R4
    ${If} $R5 == $R1
    ${OrIf} $R5 == "$R1\"
      StrCpy $R2 1
    ${ElseIf} $R6 == 1
      StrCpy $R3 "$R3;$R5"
    ${Else}
      StrCpy $R3 $R5
      StrCpy $R6 1
    ${EndIf}
    StrCpy $R5 $R0 1 $R4
    ${If} $R5 == ""
      ${ExitDo}
    ${EndIf}
    IntOp $R4 $R4 + 1
    StrCpy $R0 $R0 "" $R4
  ${Loop}
  StrCpy $R0 $R3
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
FunctionEnd
!macroend
