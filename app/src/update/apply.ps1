
# The Windows apply script: the same steps as apply.sh. Every path is taken
# literally; ".previous" is kept until the new program runs.
$ErrorActionPreference = "Stop"
Set-Location -LiteralPath $env:TEMP

$dest = $env:TK_UPDATE_DEST
$src = $env:TK_UPDATE_SRC
$cleanup = $env:TK_UPDATE_CLEANUP
$log = $env:TK_UPDATE_LOG
$exe = $env:TK_UPDATE_EXE

function Write-Log([string]$Message) {
  Add-Content -LiteralPath $log -Value $Message -Encoding UTF8
}

Write-Log "---- $(Get-Date -Format o) 开始替换 ----"

if ($env:TK_UPDATE_PID -notmatch '^[0-9]+$') {
  Write-Log "TK_UPDATE_PID 不是进程号：$($env:TK_UPDATE_PID)"
  exit 1
}
$pidToWait = [int]$env:TK_UPDATE_PID
$waitSeconds = 60
if ($env:TK_UPDATE_WAIT_SECONDS -match '^[0-9]+$') { $waitSeconds = [int]$env:TK_UPDATE_WAIT_SECONDS }

$deadline = (Get-Date).AddSeconds($waitSeconds)
while ((Get-Process -Id $pidToWait -ErrorAction SilentlyContinue) -and (Get-Date) -lt $deadline) {
  Start-Sleep -Milliseconds 200
}
if (Get-Process -Id $pidToWait -ErrorAction SilentlyContinue) {
  Write-Log "旧版本还在运行，没有替换"
  exit 1
}
Start-Sleep -Milliseconds 400

$backup = "$dest.previous"
$program = Join-Path -Path $dest -ChildPath $exe

function Restore-Old {
  if (Test-Path -LiteralPath $dest) { Remove-Item -LiteralPath $dest -Recurse -Force -ErrorAction SilentlyContinue }
  Rename-Item -LiteralPath $backup -NewName (Split-Path -Path $dest -Leaf)
  Start-Process -FilePath $program
}

if (Test-Path -LiteralPath $backup) {
  if (-not (Test-Path -LiteralPath (Join-Path -Path $backup -ChildPath ".orvo-install") -PathType Leaf)) {
    Write-Log "备份位置已被占用，没有替换"
    Start-Process -FilePath $program
    exit 1
  }
  Remove-Item -LiteralPath $backup -Recurse -Force
}

$moved = $false
try {
  Rename-Item -LiteralPath $dest -NewName (Split-Path -Path $backup -Leaf)
  $moved = $true
  New-Item -ItemType Directory -Path $dest | Out-Null
  Get-ChildItem -LiteralPath $src -Force | Copy-Item -Destination $dest -Recurse -Force
} catch {
  Write-Log $_.Exception.Message
  if ($moved) { Restore-Old } else { Start-Process -FilePath $program }
  exit 1
}

# The new program must still run 2 seconds after its start, or have ended well.
$started = $null
try {
  $started = Start-Process -FilePath $program -PassThru
} catch {
  Write-Log $_.Exception.Message
}
if ($started -and -not $started.WaitForExit(2000)) {
  $ok = $true
} elseif ($started) {
  $ok = $started.ExitCode -eq 0
} else {
  $ok = $false
}
if (-not $ok) {
  Restore-Old
  Write-Log "新版本无法启动，已恢复旧版本"
  exit 1
}

Remove-Item -LiteralPath $backup -Recurse -Force
if ($cleanup -and (Test-Path -LiteralPath $cleanup)) {
  Remove-Item -LiteralPath $cleanup -Recurse -Force
}
Write-Log "替换完成"
exit 0
