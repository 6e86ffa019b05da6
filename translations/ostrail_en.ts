<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>AppCaption</name>
    <message>
        <source>批量Ostrail工具</source>
        <translation>Ostrail Batch Tool</translation>
    </message>
</context>
<context>
    <name>ErrorDisplay</name>
    <message>
        <source>发生了未知错误，操作没有完成。</source>
        <translation>An unknown error occurred; the operation was not completed.</translation>
    </message>
</context>
<context>
    <name>JobRow</name>
    <message>
        <source>校验%1</source>
        <translation>Verifying %1</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>Failed</translation>
    </message>
</context>
<context>
    <name>RunApp</name>
    <message>
        <source>批量Ostrail已经运行</source>
        <translation>Ostrail Batch is already running.</translation>
    </message>
</context>
<context>
    <name>ShowWarning</name>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
</context>
<context>
    <name>TAboutForm</name>
    <message>
        <source>软件名称：</source>
        <translation>Program: </translation>
    </message>
    <message>
        <source>软件版本：</source>
        <translation>Version: </translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>版权所有 (C) 2026 Ostrail 的作者们</source>
        <translation>Copyright (C) 2026 the Ostrail authors</translation>
    </message>
    <message>
        <source>联系方式：见随程序提供的 README 文件</source>
        <translation>Contact: see the README file that comes with Ostrail</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>TBatch</name>
    <message>
        <source>Ostrail执行结束</source>
        <translation>Ostrail has finished the batch.</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>以下电影未能完成：</source>
        <translation>These movies could not be made:</translation>
    </message>
    <message>
        <source>超出大小限制 %1：多 %2 GiB</source>
        <translation>Over the size limit %1 by %2 GiB</translation>
    </message>
    <message>
        <source>无法计算大小：%1</source>
        <translation>No size to be had: %1</translation>
    </message>
</context>
<context>
    <name>TOstrailForm</name>
    <message>
        <source>批量Ostrail</source>
        <translation>Ostrail Batch</translation>
    </message>
    <message>
        <source>选择ISO文件保存路径</source>
        <translation>Choose the folder for the ISO images</translation>
    </message>
    <message>
        <source>选择BDMV所在路径</source>
        <translation>Choose a folder with BDMV movies</translation>
    </message>
    <message>
        <source>正在搜索：%1</source>
        <translation>Searching: %1</translation>
    </message>
    <message numerus="yes">
        <source>&#x3000;已找到 %n 部电影（终止执行可停止搜索）</source>
        <translation>
            <numerusform>  –  %n movie found so far (Stop ends the search)</numerusform>
            <numerusform>  –  %n movies found so far (Stop ends the search)</numerusform>
        </translation>
    </message>
    <message>
        <source>完成</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>名称</source>
        <translation>Movie folder</translation>
    </message>
    <message>
        <source>容量(GB)</source>
        <translation>Size (GiB)</translation>
    </message>
    <message>
        <source>速度(M/S)</source>
        <translation>Speed (MiB/s)</translation>
    </message>
    <message>
        <source>耗时(S)</source>
        <translation>Time (s)</translation>
    </message>
    <message>
        <source>开始执行</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>终止执行</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>添加BDMV电影</source>
        <translation>Add BDMV movies</translation>
    </message>
    <message>
        <source>移去BDMV电影</source>
        <translation>Remove selected</translation>
    </message>
    <message>
        <source>清空BDMV电影</source>
        <translation>Clear the list</translation>
    </message>
    <message>
        <source>选择全部</source>
        <translation>Select all</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>ISO文件保存路径：</source>
        <translation>Save images to:</translation>
    </message>
    <message>
        <source>(为了达到最快的速度，ISO文件和BDMV文件最好是在不同的硬盘)</source>
        <translation>(Fastest when the images and the movies are on different disks)</translation>
    </message>
    <message>
        <source>自动补齐BDMV子文件夹</source>
        <translation>Complete BDMV folders</translation>
    </message>
    <message>
        <source>ISO文件名中的空格用.替换</source>
        <translation>Replace spaces with dots</translation>
    </message>
    <message>
        <source>写入后校验</source>
        <translation>Verify after writing</translation>
    </message>
    <message>
        <source>卷标取自电影名称</source>
        <translation>Volume label from movie</translation>
    </message>
    <message>
        <source>退出(&amp;X)</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>总进度：%1/%2 部电影，%3/%4 GiB，速度 %5 MiB/s，剩余时间 %6</source>
        <translation>Total: %1/%2 movies, %3 of %4 GiB, %5 MiB/s, %6 left</translation>
    </message>
    <message>
        <source>共 %1 部电影，%2 GiB，已完成 %3 部</source>
        <translation>%1 movies, %2 GiB, %3 done</translation>
    </message>
    <message>
        <source>，失败 %1 部</source>
        <translation>, %1 failed</translation>
    </message>
    <message>
        <source>，跳过 %1 部</source>
        <translation>, %1 skipped</translation>
    </message>
    <message>
        <source>至少 %1</source>
        <translation>at least %1</translation>
    </message>
    <message>
        <source>不限</source>
        <translation>No limit</translation>
    </message>
    <message>
        <source>ISO大小上限“%1”无法识别：请选择光盘，或填写大小，如 25GB、23.3GiB</source>
        <translation>The largest image size “%1” cannot be read: choose a disc, or give a size such as 25GB or 23.3GiB</translation>
    </message>
    <message>
        <source>Ostrail执行结束</source>
        <translation>Ostrail has finished the batch.</translation>
    </message>
    <message>
        <source>%1/%2 部电影已完成</source>
        <translation>%1 of %2 movies done</translation>
    </message>
    <message>
        <source>光盘</source>
        <translation>Disc</translation>
    </message>
    <message>
        <source>出错时继续下一部</source>
        <translation>Keep going past failures</translation>
    </message>
    <message>
        <source>跳过已是最新的ISO</source>
        <translation>Skip up-to-date images</translation>
    </message>
    <message>
        <source>ISO大小上限：</source>
        <translation>Largest image:</translation>
    </message>
</context>
</TS>
